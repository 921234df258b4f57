/*
 * Builds the access table and checks it in three steps. The first test pins the table's contents:
 * how many commands it grants, to which window and origin, and the one plug-in scope. The second
 * puts call sites and command names through admit_call and compares the verdict and the refusal
 * text. The third takes the grants of an admitted call on to resolved_scopes and tests addresses
 * against the result. Each test builds its own table, so they share only the constant MAIN_PAGE
 * and can run in any order.
 */
#include "manifest/access_table.h"

#include <gtest/gtest.h>

#include <map>

#include "desktop/plugins/opener.h"

namespace kestrovane::manifest {
namespace {

using desktop::admit_call;
using desktop::CallOrigin;
using desktop::CallSite;

const CallSite MAIN_PAGE{"main", "main", {CallOrigin::Kind::LOCAL, ""}};

TEST(AccessTable, GrantsEachCommandOnceToTheLocalPageOfMain) {
  const desktop::AccessTable table = build_access_table();
  // The sum of the per-plug-in counts below (4 + 3 + 4 + 5 + 22 + 16 + 2 + 8 + 1 + 11 + 4 + 26); a
  // changed grant needs both places updated.
  EXPECT_EQ(table.allowed.size(), 106u);
  std::map<std::string, int> per_plugin;
  for (const auto& [command, grants] : table.allowed) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    // Takes the text between the seven characters of "plugin:" and the bar: in
    // "plugin:event|listen" the bar is at 12, so five characters, "event", are counted.
    ++per_plugin[command.substr(7, command.find('|') - 7)];
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_EQ(grants[0].origin, CallOrigin::Kind::LOCAL) << command;
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"}) << command;
    // An empty list does not block the call: the next test sees these grants admit calls from
    // main.
    EXPECT_TRUE(grants[0].webview_patterns.empty()) << command;
    EXPECT_FALSE(grants[0].scope_key) << command;
  }
  const std::map<std::string, int> expected{
      {"app", 4},       {"autostart", 3},     {"event", 4},   {"image", 5},
      {"menu", 22},     {"notification", 16}, {"opener", 2},  {"path", 8},
      {"resources", 1}, {"tray", 11},         {"webview", 4}, {"window", 26},
  };
  // Catches a command swapped from one plug-in to another, which leaves the total at 106.
  EXPECT_EQ(per_plugin, expected);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.scopes_by_key.empty());
  // While this is false, a name without the "plugin:" prefix needs no entry in the table when the
  // local page calls it.
  EXPECT_FALSE(table.checks_app_commands);
  ASSERT_EQ(table.plugin_scopes.size(), 1u);
  const auto& opener = table.plugin_scopes.at("opener");
  // Compared as JSON arrays, so the order of the four patterns counts too.
  EXPECT_EQ(nlohmann::json(opener.allow),
            nlohmann::json::parse(
                R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(AccessTable, AdmitsThePagesCommandsAndRefusesTheRest) {
  const desktop::AccessTable table = build_access_table();
  // Each of these two sites differs from MAIN_PAGE in one respect, the labels here and the origin
  // below, so a refused row shows which of them decided.
  const CallSite other_window{"settings", "settings", {CallOrigin::Kind::LOCAL, ""}};
  const CallSite remote_page{"main", "main", {CallOrigin::Kind::REMOTE, "https://example.com/"}};
  struct Case {
    const char* command;
    const CallSite& site;
    bool admitted;
  };
  const Case cases[] = {
      // what the page sends
      {"plugin:event|listen", MAIN_PAGE, true},
      {"plugin:notification|notify", MAIN_PAGE, true},
      {"plugin:opener|open_url", MAIN_PAGE, true},
      // granted although the page uses them not
      {"plugin:event|emit", MAIN_PAGE, true},
      {"plugin:event|unlisten", MAIN_PAGE, true},
      {"plugin:autostart|enable", MAIN_PAGE, true},
      {"plugin:app|toolkit_version", MAIN_PAGE, true},
      {"plugin:window|title", MAIN_PAGE, true},
      {"plugin:window|internal_toggle_maximize", MAIN_PAGE, true},
      // the file-system plug-in is registered but granted nothing
      {"plugin:fs|read_file", MAIN_PAGE, false},
      {"plugin:fs|write_file", MAIN_PAGE, false},
      {"plugin:fs|exists", MAIN_PAGE, false},
      // windows are shown, hidden and closed through the application only
      {"plugin:window|close", MAIN_PAGE, false},
      {"plugin:window|hide", MAIN_PAGE, false},
      {"plugin:window|set_title", MAIN_PAGE, false},
      {"plugin:window|show", MAIN_PAGE, false},
      // byte for byte
      {"plugin:window|Title", MAIN_PAGE, false},
      {"plugin:Window|title", MAIN_PAGE, false},
      {"Plugin:window|title", MAIN_PAGE, true},  // no "plugin:": an application command
      {"plugin:window|title ", MAIN_PAGE, false},
      // only window main, only the application's own page
      {"plugin:window|title", other_window, false},
      {"plugin:notification|notify", other_window, false},
      {"plugin:window|title", remote_page, false},
      {"plugin:opener|open_url", remote_page, false},
      // the application's own commands are not checked against the table
      {"get_config", MAIN_PAGE, true},
      {"get_config", other_window, true},
      {"no_such_command", MAIN_PAGE, true},  // the dispatcher answers "not found"
      // but no page other than the application's own may call them
      {"poll_print_jobs", remote_page, false},
      {"get_config", remote_page, false},
      {"save_config", remote_page, false},
  };
  for (const auto& c : cases) {
    const desktop::Admission admission = admit_call(table, c.command, c.site);
    EXPECT_EQ(admission.admitted, c.admitted) << c.command << " from " << c.site.window_label;
    if (!c.admitted) {
      // The text is the same whatever the reason for the refusal, and repeats the command
      // unchanged, even the trailing space of "plugin:window|title ".
      EXPECT_EQ(admission.refusal, "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

TEST(AccessTable, OpensOnlyTheFourKindsOfAddress) {
  const desktop::AccessTable table = build_access_table();
  const auto admission = admit_call(table, "plugin:opener|open_url", MAIN_PAGE);
  ASSERT_TRUE(admission.admitted);
  // The grants carry no scope key, so the patterns tested here are the plug-in-wide ones of
  // "opener".
  const desktop::ScopeLists scopes = desktop::resolved_scopes(table, "opener", admission.grants);

  const char* admitted[] = {
      "https://example.com/settings?tab=printer",
      "https://restaurant.example:8443/a/b#c",
      "http://localhost:8080/",
      "mailto:kitchen@example.com",
      "tel:+441234567890",
  };
  for (const char* url : admitted) EXPECT_TRUE(desktop::check_open_url_scope(scopes, url)) << url;

  // Matching starts at the first character and minds case, so a leading space, "HTTPS" or "https:"
  // without its slashes misses all four patterns.
  const char* refused[] = {
      "file:///etc/passwd",         "javascript:alert(1)",     "HTTPS://example.com/",
      "Mailto:kitchen@example.com", "https:example.com",       " https://example.com/",
      "ftp://example.com/",         "data:text/html,<p>x</p>", "",
  };
  for (const char* url : refused) {
    const auto checked = desktop::check_open_url_scope(scopes, url);
    // Stops the test on an admitted address, because error() may be read only when the check has
    // failed.
    ASSERT_FALSE(checked) << url;
    EXPECT_EQ(checked.error(), "Not allowed to open url " + std::string(url));
  }
}

}  // namespace
}  // namespace kestrovane::manifest
