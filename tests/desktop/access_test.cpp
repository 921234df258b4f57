/*
 * Pins the rules that decide whether a page's call may run and which addresses it may open. Tests
 * fill an AccessTable or ScopeLists by hand and ask for the decision, sharing only the constant
 * MAIN_PAGE. A denied grant beats an allowed one, a grant must fit the call's window or webview
 * and its origin, and admit_call refuses pages of another origin on top of that. The scopes of the
 * matching grants are then joined with the plug-in's own, and the opener checks an address against
 * the result.
 */
#include "desktop/access.h"

#include <gtest/gtest.h>

#include "desktop/plugins/opener.h"

namespace kestrovane::desktop {
namespace {

TEST(Glob, MatchesTheWholeTextCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // The rows fix that * also matches nothing and runs across slashes, that ? needs exactly one
  // character, and that leading space or other capitals break a match.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "a/b/c", true},
      {"https://*", "https://example.com/a/b?c", true},
      {"https://*", "https://", true},
      {"https://*", "HTTPS://example.com", false},
      {"https://*", " https://example.com", false},
      {"*.example.com", "a.b.example.com", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"**x", "yyx", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// Sets the window pattern alone. Origin and scope key keep their defaults, and the cases below
// rely on such a grant being local.
CommandGrant local_grant(std::string window) {
  CommandGrant grant;
  grant.window_patterns = {std::move(window)};
  return grant;
}

// The labels are the window's, then the webview's. The panel site below differs in both, so it
// shows which one a pattern is held against.
const CallSite MAIN_PAGE{"main", "main", {CallOrigin::Kind::LOCAL, ""}};

TEST(Admission, FollowsDeniedThenAllowedThenTheGrantsPatterns) {
  AccessTable table;
  table.allowed["plugin:a|open"] = {local_grant("main")};
  table.allowed["plugin:a|denied"] = {local_grant("main")};
  // The same grant stands in both lists, so only the precedence of denied decides this command.
  table.denied["plugin:a|denied"] = {local_grant("main")};
  CommandGrant by_webview;
  by_webview.webview_patterns = {"panel-*"};
  table.allowed["plugin:a|webview"] = {by_webview};
  CommandGrant remote;
  remote.origin = CallOrigin::Kind::REMOTE;
  remote.remote_url_pattern = "https://trusted.example/*";
  remote.window_patterns = {"main"};
  // Two grants for one command: the trusted page fits the first only, which gives the count of 1
  // below.
  table.allowed["plugin:a|remote"] = {remote, local_grant("other")};

  const CallSite trusted{"main", "main", {CallOrigin::Kind::REMOTE, "https://trusted.example/x"}};
  const CallSite untrusted{"main", "main", {CallOrigin::Kind::REMOTE, "https://evil.example/x"}};
  const CallSite panel{"other", "panel-1", {CallOrigin::Kind::LOCAL, ""}};
  struct Case {
    const char* command;
    const CallSite& site;
    std::size_t grants;  // that the table's grants admit; 0: none
    bool admitted;       // by admission, which takes no call of another page
  };
  const Case cases[] = {
      {"plugin:a|open", MAIN_PAGE, 1, true},
      {"plugin:a|open", panel, 0, false},
      {"plugin:a|open", trusted, 0, false},  // a local grant does not admit a remote page
      {"plugin:a|denied", MAIN_PAGE, 0, false},
      {"plugin:a|webview", panel, 1, true},
      {"plugin:a|webview", MAIN_PAGE, 0, false},
      {"plugin:a|remote", trusted, 1, false},  // a remote grant matches, the page is refused
      {"plugin:a|remote", untrusted, 0, false},
      {"plugin:a|remote", MAIN_PAGE, 0, false},
      {"plugin:a|unknown", MAIN_PAGE, 0, false},
      {"plugin:a", MAIN_PAGE, 0, false},
  };
  for (const auto& c : cases) {
    const Admission admission = admit_call(table, c.command, c.site);
    // Holds for the bare "plugin:a" too: the prefix makes a plug-in command, even with no command
    // after it.
    EXPECT_TRUE(admission.is_plugin_command) << c.command;
    // This count follows the table alone. For the trusted page it is 1 while admission carries 0
    // grants, because admit_call refuses the page itself.
    EXPECT_EQ(check_command_access(table, c.command, c.site).size(), c.grants) << c.command;
    EXPECT_EQ(admission.admitted, c.admitted) << c.command;
    EXPECT_EQ(admission.grants.size(), c.admitted ? c.grants : 0u) << c.command;
    EXPECT_EQ(admission.refusal,
              c.admitted ? "" : "Command " + std::string(c.command) + " not allowed by ACL");
  }
}

TEST(Admission, ChecksApplicationCommandsOnlyWhenTheTableSaysSo) {
  AccessTable table;
  table.allowed["get_config"] = {local_grant("main")};
  const CallSite other_window{"other", "other", {CallOrigin::Kind::LOCAL, ""}};
  const CallSite remote{"main", "main", {CallOrigin::Kind::REMOTE, "https://x.example/"}};

  // The table has no entry for this command, yet both windows may call it as long as application
  // commands are not checked.
  for (const CallSite* site : {&MAIN_PAGE, &other_window}) {
    const Admission open = admit_call(table, "poll_print_jobs", *site);
    EXPECT_TRUE(open.admitted);
    EXPECT_FALSE(open.is_plugin_command);
  }
  // Whatever the table says, another page calls nothing.
  const Admission remote_call = admit_call(table, "poll_print_jobs", remote);
  EXPECT_FALSE(remote_call.admitted);
  EXPECT_FALSE(remote_call.is_plugin_command);
  EXPECT_EQ(remote_call.refusal, "Command poll_print_jobs not allowed by ACL");
  // From here on the table counts: get_config has a grant for "main", poll_print_jobs has none.
  table.checks_app_commands = true;
  EXPECT_TRUE(admit_call(table, "get_config", MAIN_PAGE).admitted);
  const Admission refused = admit_call(table, "poll_print_jobs", MAIN_PAGE);
  EXPECT_FALSE(refused.admitted);
  EXPECT_FALSE(refused.is_plugin_command);
  EXPECT_EQ(refused.refusal, "Command poll_print_jobs not allowed by ACL");
}

TEST(Admission, ScopesComeFromTheGrantsThenThePlugin) {
  AccessTable table;
  table.scopes_by_key[7] = {{nlohmann::json{{"url", "a"}}}, {nlohmann::json{{"url", "b"}}}};
  table.plugin_scopes["opener"] = {{nlohmann::json{{"url", "c"}}}, {}};
  table.plugin_scopes["other"] = {{nlohmann::json{{"url", "z"}}}, {}};
  CommandGrant scoped = local_grant("main");
  scoped.scope_key = 7;
  CommandGrant unknown_key = local_grant("main");
  // The table holds nothing under key 8, so this grant adds no scope and causes no failure.
  unknown_key.scope_key = 8;

  const ScopeLists scopes =
      resolved_scopes(table, "opener", {scoped, local_grant("main"), unknown_key});
  // The grants' entry comes before the plug-in's, and "z" of the other plug-in stays out.
  EXPECT_EQ(nlohmann::json(scopes.allow), nlohmann::json::parse(R"([{"url":"a"},{"url":"c"}])"));
  EXPECT_EQ(nlohmann::json(scopes.deny), nlohmann::json::parse(R"([{"url":"b"}])"));
}

TEST(OpenerScope, DenyWinsAndAnythingUnlistedIsRefused) {
  ScopeLists scopes;
  // Entries without a "url", such as the plain number, admit nothing and do not disturb the
  // others.
  scopes.allow = {nlohmann::json{{"url", "https://*"}}, nlohmann::json{{"other", "x"}}, 5};
  scopes.deny = {nlohmann::json{{"url", "https://blocked.example/*"}}};
  EXPECT_TRUE(check_open_url_scope(scopes, "https://fine.example/"));
  // The address fits the allow pattern as well, so this shows that deny wins.
  EXPECT_EQ(check_open_url_scope(scopes, "https://blocked.example/a").error(),
            "Not allowed to open url https://blocked.example/a");
  // "x" is listed, but under another key than "url", so it does not count.
  EXPECT_EQ(check_open_url_scope(scopes, "x").error(), "Not allowed to open url x");
  EXPECT_EQ(check_open_url_scope({}, "https://fine.example/").error(),
            "Not allowed to open url https://fine.example/");
}

}  // namespace
}  // namespace kestrovane::desktop
