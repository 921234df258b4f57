// The opener, notification and file-system plug-ins in the running agent:
// page calls pass the real access table, then reach the in-memory desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "desktop/bridge.h"
#include "desktop/plugins/notification.h"
#include "desktop/plugins/opener.h"
#include "shell/agent_fixture.h"

namespace kestrovane::desktop {
namespace {

using json = nlohmann::json;

// Adds nothing to the fixture and only gives these tests a suite name of their own. Each reaches
// the running agent through the_agent().
class PagePlugins : public shell::AgentFixture {};

TEST_F(PagePlugins, OpenUrlOpensOnlyWhatTheScopeAdmits) {
  auto& agent = the_agent();
  // Kept as a list because the end of the test compares it, in order, with what the desktop was
  // asked to open.
  const char* admitted[] = {"https://restaurant.example/settings?tab=printer",
                            "http://localhost:8080/", "mailto:kitchen@example.com", "tel:+4412345"};
  for (const char* url : admitted) {
    const auto answer = agent.invoke("plugin:opener|open_url", {{"url", url}});
    EXPECT_TRUE(answer.ok) << url << ": " << answer.payload;
    EXPECT_TRUE(answer.payload.is_null()) << url;
  }

  struct Refused {
    json args;
    std::string text;
  };
  // The rows fail at different steps. A missing or non-text url is refused while the arguments are
  // read, the others by the scope. The capital HTTPS shows that the scope heeds case, and naming a
  // program in "with" refuses an address that is admitted without it.
  const Refused refused[] = {
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {{{"url", "HTTPS://restaurant.example/"}},
       "Not allowed to open url HTTPS://restaurant.example/"},
      {{{"url", ""}}, "Not allowed to open url "},
      {{{"url", "https://restaurant.example/"}, {"with", "firefox"}},
       "Not allowed to open url https://restaurant.example/"},
      {json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {{{"url", 5}},
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : refused) {
    const auto answer = agent.invoke("plugin:opener|open_url", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    // The payload must be a plain JSON string with exactly this text, since the page gets it as
    // the reason of the rejection.
    EXPECT_EQ(answer.payload, json(c.text)) << c.args;
  }

  // A page of another origin is refused before the plug-in sees the call.
  const auto remote = agent
                          .invoke_async("plugin:opener|open_url", {{"url", "https://x.example/"}},
                                        {CallOrigin::Kind::REMOTE, "https://x.example/"})
                          .get();
  // The refusal is due to the calling page and not to the address: the local page below gets the
  // same address through to the desktop.
  EXPECT_FALSE(remote.ok);
  EXPECT_EQ(remote.payload, "Command plugin:opener|open_url not allowed by ACL");

  // Only the admitted addresses were started, in call order.
  EXPECT_EQ(agent.backend().state().opened_urls,
            std::vector<std::string>(std::begin(admitted), std::end(admitted)));

  // The system's failure to open reaches the page as the call's rejection.
  agent.backend().fail("open_url", "no handler for the address");
  // The scope admits this address, so the text that comes back is the desktop's own, passed on
  // unchanged.
  const auto failed = agent.invoke("plugin:opener|open_url", {{"url", "https://x.example/"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.payload, "no handler for the address");
}

TEST_F(PagePlugins, NotifyShowsTheOptionsTitleAndBody) {
  auto& agent = the_agent();
  const auto shown = agent.invoke(
      "plugin:notification|notify",
      {{"options", {{"title", "Test print"}, {"body", "Printed on POS80"}, {"sound", "default"}}}});
  EXPECT_TRUE(shown.ok) << shown.payload;
  EXPECT_TRUE(shown.payload.is_null());
  EXPECT_TRUE(
      agent.invoke("plugin:notification|notify", {{"options", {{"title", "Only a title"}}}}).ok);

  // The missing title is found while the arguments are read, so the call never gets as far as the
  // desktop.
  const auto no_title = agent.invoke("plugin:notification|notify", {{"options", {{"body", "b"}}}});
  EXPECT_FALSE(no_title.ok);
  EXPECT_EQ(no_title.payload, "invalid args `options` for command `notify`: missing field `title`");

  const auto notifications = agent.backend().state().notifications;
  // Three calls were made, but the one without a title must leave no trace.
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[0].title, "Test print");
  EXPECT_EQ(notifications[0].body, "Printed on POS80");
  EXPECT_EQ(notifications[1].title, "Only a title");
  // A body that was not given arrives as empty text.
  EXPECT_EQ(notifications[1].body, "");

  agent.backend().fail("notify", "no notification server");
  const auto failed = agent.invoke("plugin:notification|notify", {{"options", {{"title", "t"}}}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.payload, "no notification server");
}

TEST_F(PagePlugins, GrantedCommandsThatAreNotCarriedOutAndFileAccessAreRefused) {
  auto& agent = the_agent();
  // The wording tells where a call ended. The first three pass the access table and find nothing
  // that carries them out, the file commands are stopped by the table itself.
  const std::pair<const char*, std::string> cases[] = {
      {"plugin:notification|request_permission",
       "Command plugin:notification|request_permission is not available in this desktop layer"},
      {"plugin:notification|is_permission_granted",
       "Command plugin:notification|is_permission_granted is not available in this desktop layer"},
      {"plugin:opener|reveal_item_in_dir",
       "Command plugin:opener|reveal_item_in_dir is not available in this desktop layer"},
      {"plugin:fs|read_file", "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:fs|read_text_file", "Command plugin:fs|read_text_file not allowed by ACL"},
  };
  for (const auto& [command, text] : cases) {
    // Every command gets the same arguments: the refusal must come before they matter.
    const auto answer = agent.invoke(command, {{"path", "/etc/passwd"}});
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.payload, json(text)) << command;
  }
}

TEST_F(PagePlugins, EveryPageGetsTheBridgeThenTheLinkAndNotificationScripts) {
  auto& agent = the_agent();
  // A copy of the list, which must stay alive because scripts below refers into it.
  const auto windows = agent.backend().state().windows;
  ASSERT_EQ(windows.size(), 1u);
  const auto& scripts = windows[0].init_scripts;
  // The order matters: the plug-in scripts call the bridge, so it has to be in the page before
  // them.
  ASSERT_EQ(scripts.size(), 4u);  // the transport, the bridge, then the plug-ins in order
  EXPECT_EQ(scripts[1], bridge_script());
  EXPECT_EQ(scripts[2], opener_link_script());
  EXPECT_EQ(scripts[3], notification_script(true));
  // The true passed to notification_script must show up in the text as this variable.
  EXPECT_NE(scripts[3].find("var IS_WINDOWS = true;"), std::string::npos);
  for (const auto& script : {scripts[2], scripts[3]})
    EXPECT_NE(script.find("window.__DESKTOP_BRIDGE__.invoke("), std::string::npos);
}

// The page's policy lets it load its own files only and holds no frames;
// its script is admitted by its own address and its digest.
TEST_F(PagePlugins, TheWindowIsServedTheEmbeddedPageUnderItsPolicy) {
  auto& agent = the_agent();
  const BackendHost* host = agent.backend().host();
  ASSERT_NE(host, nullptr);
  const auto page = host->asset_request("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->content_type, "text/html");
  ASSERT_TRUE(page->csp);
  std::vector<std::string> directives;
  std::stringstream policy(*page->csp);
  // Splits the policy at semicolons and drops leading spaces: "a 'self'; b 'none'" gives "a
  // 'self'" and "b 'none'". Each piece is expected to hold some text.
  for (std::string directive; std::getline(policy, directive, ';');)
    directives.push_back(directive.substr(directive.find_first_not_of(' ')));
  for (const char* expected :
       {"default-src 'self'", "style-src 'self'", "font-src 'self'", "connect-src 'self'",
        "object-src 'none'", "frame-src 'none'", "child-src 'none'", "frame-ancestors 'none'"}) {
    // Whole directives are compared, so one more source in any of them would fail.
    EXPECT_NE(std::find(directives.begin(), directives.end(), expected), directives.end())
        << expected << " in " << *page->csp;
  }
  // The space in the prefix keeps longer names such as script-src-elem from being taken for this
  // directive.
  const auto script_src = std::find_if(directives.begin(), directives.end(), [](const auto& d) {
    return d.rfind("script-src ", 0) == 0;
  });
  ASSERT_NE(script_src, directives.end()) << *page->csp;
  // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=". The match
  // covers the whole directive, so exactly one digest and no further source is accepted.
  EXPECT_TRUE(
      std::regex_match(*script_src, std::regex("script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='")))
      << *script_src;
  const auto script = host->asset_request("/assets/index-CMRgXim7.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->csp, std::nullopt) << "the policy is the document's";
  EXPECT_EQ(script->content_type, "text/javascript");
  // A command name the page calls, looked for as proof that the bytes served are the real script.
  EXPECT_NE(std::string(script->bytes.begin(), script->bytes.end()).find("get_app_version"),
            std::string::npos);
  // An escaped slash is not turned into a separator. The path then names no file of its own and
  // gets the main page as the answer.
  EXPECT_EQ(host->asset_request("/assets%2Findex-CMRgXim7.js")->key, "/index.html");
}

}  // namespace
}  // namespace kestrovane::desktop
