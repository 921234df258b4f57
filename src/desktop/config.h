#pragma once
// What an application packs into its program for this layer: its identity,
// its windows and its packaging. Keys that an application leaves alone keep
// the defaults written here.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/semver.h"

namespace kestrovane::desktop {

// One window, created when the application starts.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a page of the application's own files
  std::string title;
  double width = 800.0;   // logical pixels
  double height = 600.0;  // logical pixels
  bool center = false;
  bool hidden_title = false;  // a title bar without its text, where the platform has one
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // none: pages are served without a policy header
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::vector<std::string> capabilities;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_api = false;  // no script object of the layer's own on the page's window
};

struct BuildSection {
  std::string dev_url;        // the development server, parsed when the context is built
  std::string frontend_dist;  // where the build takes the page's files from
};

struct BundleSection {
  std::vector<std::string> icons;
};

struct AppManifest {
  std::optional<std::string> product_name;
  std::string version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  std::map<std::string, nlohmann::json> plugins;  // settings per plug-in
};

struct PackageInfo {
  std::string name;
  common::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

}  // namespace kestrovane::desktop
