// Stand-in for the settings page until it is built here: it shows the
// product, asks the core for its version through the bridge and says that the
// settings page is on its way.
const app = document.getElementById("app");

const heading = document.createElement("h1");
heading.textContent = "Kestrovane Printer";

const version = document.createElement("p");
version.id = "version";
version.className = "version";
version.textContent = "Version …";

const notice = document.createElement("p");
notice.className = "notice";
notice.textContent = "The settings page is coming soon.";

app.append(heading, version, notice);

window.__DESKTOP_BRIDGE__
  .invoke("get_app_version", {})
  .then((answer) => {
    version.textContent = `Version ${answer}`;
  })
  .catch((error) => {
    version.textContent = `Version unknown: ${typeof error === "string" ? error : JSON.stringify(error)}`;
  });
