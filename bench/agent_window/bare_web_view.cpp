// The least a web view costs, to measure the agent against: a GtkWindow of
// the agent's size with a WebKitWebView, painted without the GL compositor
// as the agent's are. It shows a blank page, or with --page a small page of
// its own; with --hidden it hides its window once the page has loaded, as
// the agent goes to the tray. Its web process keeps WebKit's default memory
// settings: what the agent saves by asking its own to give memory back
// counts in the agent's favour.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* SMALL_PAGE =
    "<!doctype html><meta charset=utf-8><body style='font-family:sans-serif;margin:24px'>"
    "<h1 style='color:#1f2937'>Printer Configuration</h1>"
    "<p style='color:#4b5563'>A small page of the bare web view: a heading, some text and a "
    "few coloured boxes, so that its first paint shows on the screen.</p>"
    "<div style='display:flex;gap:12px'><div style='width:160px;height:60px;background:#3b82f6'>"
    "</div><div style='width:160px;height:60px;background:#22c55e'></div>"
    "<div style='width:160px;height:60px;background:#ef4444'></div></div></body>";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_FINISHED) gtk_widget_hide(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
  bool page = false;
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    page = page || std::strcmp(argv[i], "--page") == 0;
    hidden = hidden || std::strcmp(argv[i], "--hidden") == 0;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (hidden) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  if (page)
    webkit_web_view_load_html(view, SMALL_PAGE, nullptr);
  else
    webkit_web_view_load_uri(view, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
