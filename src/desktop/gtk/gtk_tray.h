#pragma once
// One tray icon of the GTK backend. Where an XEmbed system tray runs, a
// GtkStatusIcon, which reports the icon's own button events; elsewhere an
// Ayatana AppIndicator, which shows a picture file and a menu and reports no
// clicks. Main thread only.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "desktop/gtk/gtk_backend.h"
#include "desktop/tray.h"

namespace kestrovane::desktop::gtk {

class Tray {
 public:
  // Fails with a text when the icon's picture cannot be made.
  static tl::expected<std::unique_ptr<Tray>, std::string> create(GtkBackend& backend,
                                                                 const TrayIconSpec& spec);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  GtkBackend::TrayKind kind() const;
  void set_menu(const Menu& menu);
  void set_tooltip(const std::optional<std::string>& tooltip);

  GtkMenu* native_menu() const { return menu_; }
  std::optional<GdkRectangle> icon_area() const;
  const std::string& icon_file() const { return icon_file_; }

 private:
  Tray(GtkBackend& backend, std::string id, bool show_menu_on_left_click);
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  void report_button(const GdkEventButton& event);
  void pop_up_menu(const GdkEventButton& event);

  GtkBackend& backend_;
  std::string id_;
  bool show_menu_on_left_click_;
  GtkStatusIcon* status_icon_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;  // one reference of our own
  std::string icon_file_;
};

}  // namespace kestrovane::desktop::gtk
