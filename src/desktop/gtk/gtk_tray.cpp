/*
 * Puts one icon into the desktop's tray and turns clicks and menu choices into calls on the
 * backend's host. Tray::create() chooses once between a GtkStatusIcon and an AppIndicator, and a
 * tray it returns has exactly one of the two pointers set, which the other methods branch on. Both
 * kinds keep a GtkMenu that set_menu() replaces whole: an indicator is handed the menu, while for
 * a status icon the button release handler opens it. Clicks travel through report_button(), menu
 * choices through the binding attached to the chosen entry.
 */
#include "desktop/gtk/gtk_tray.h"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include <string>
#include <utility>

namespace kestrovane::desktop::gtk {

// GtkStatusIcon is the only GTK 3 tray icon that speaks XEmbed and reports
// the icon's own button events; it is deprecated but kept by GTK 3 for good,
// so its calls below are compiled without the deprecation warning.
#define KV_STATUS_ICON_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define KV_STATUS_ICON_END _Pragma("GCC diagnostic pop")

// The answer is a snapshot. Tray::create() asks once, so a tray that starts or ends later does not
// change the kind of an icon already made.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  // This test has to come first: the X11 calls below are valid only on an X11 display.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // A tray claims one selection per screen, so screen 0 gives "_NET_SYSTEM_TRAY_S0".
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(xdisplay));
  const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(xdisplay, atom) != None;
}

namespace {

// What one menu item's "activate" handler needs; freed with the item.
struct ItemBinding {
  // Not owned: the backend has to outlive the menu, while both ids are copies that outlive the
  // spec they came from.
  GtkBackend* backend;
  std::string tray_id;
  std::string item_id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  run_host_call("tray menu event", [binding] {
    binding->backend->host().tray_menu_event(binding->tray_id, MenuEvent{binding->item_id});
  });
}

// Returns a menu that holds one reference for the caller, which destroy_menu() gives back. A menu
// without items yields a valid widget with no entries.
GtkMenu* build_menu(GtkBackend& backend, const std::string& tray_id, const Menu& menu) {
  GtkWidget* widget = gtk_menu_new();
  g_object_ref_sink(widget);
  for (const MenuItem& item : menu.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
    // The handler owns its binding: the lambda deletes it when GTK drops the connection, so
    // nothing else may free it.
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(on_item_activate),
        new ItemBinding{&backend, tray_id, item.id},
        [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
  }
  // Shows the entries only; a GtkMenu does not open itself here.
  gtk_widget_show_all(widget);
  return GTK_MENU(widget);
}

// Destroying takes the widget apart and breaks its ties to GTK; the unref then returns the
// reference from build_menu(). Null is accepted because the first set_menu() has no old menu.
void destroy_menu(GtkMenu* menu) {
  if (menu == nullptr) return;
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
}

// Gives nothing for buttons past 3, which the click handlers then leave to GTK by returning FALSE.
std::optional<MouseButton> mouse_button(guint button) {
  switch (button) {
    case 1:
      return MouseButton::LEFT;
    case 2:
      return MouseButton::MIDDLE;
    case 3:
      return MouseButton::RIGHT;
    default:
      return std::nullopt;
  }
}

}  // namespace

Tray::Tray(GtkBackend& backend, std::string id, bool show_menu_on_left_click)
    : backend_(backend), id_(std::move(id)), show_menu_on_left_click_(show_menu_on_left_click) {}

// An early return destroys the half-built tray, which works because the destructor skips null
// pointers and an empty file path. The pixbuf is not part of the tray, so each path out releases
// it by hand.
tl::expected<std::unique_ptr<Tray>, std::string> Tray::create(GtkBackend& backend,
                                                              const TrayIconSpec& spec) {
  const Image image{spec.icon_rgba, spec.icon_width, spec.icon_height};
  // Has to precede the pixbuf, which trusts the given size: at 32x32 it reads 32 rows of 128
  // bytes, 4096 in all.
  if (!image.valid()) {
    return tl::unexpected("the tray icon's picture is not " + std::to_string(spec.icon_width) +
                          "x" + std::to_string(spec.icon_height) + " RGBA pixels");
  }
  // g_bytes_new() copies the pixels and the pixbuf keeps its own reference to them, so it depends
  // on neither `spec` nor this handle.
  GBytes* bytes = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.icon_width),
      static_cast<int>(spec.icon_height), static_cast<int>(spec.icon_width * 4));
  g_bytes_unref(bytes);

  std::unique_ptr<Tray> tray(new Tray(backend, spec.id, spec.show_menu_on_left_click));
  const char* tooltip = spec.tooltip ? spec.tooltip->c_str() : "";
  if (xembed_tray_present()) {
    KV_STATUS_ICON_BEGIN
    tray->status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    gtk_status_icon_set_tooltip_text(tray->status_icon_, spec.tooltip ? tooltip : nullptr);
    gtk_status_icon_set_title(tray->status_icon_, tooltip);
    KV_STATUS_ICON_END
    g_signal_connect(tray->status_icon_, "button-press-event", G_CALLBACK(on_button_press),
                     tray.get());
    g_signal_connect(tray->status_icon_, "button-release-event", G_CALLBACK(on_button_release),
                     tray.get());
    g_object_unref(pixbuf);
  } else {
    // An indicator shows an icon file: the picture is written as a PNG into
    // the backend's private folder.
    auto folder = backend.private_icon_folder();
    if (!folder) {
      g_object_unref(pixbuf);
      return tl::unexpected(folder.error());
    }
    // Counts across all trays, so a second icon, or one made again under the same id, gets a new
    // file such as "tray-icon-2.png" and never shares a path with an earlier one.
    static unsigned serial = 0;
    const std::string name = "tray-icon-" + std::to_string(++serial);
    tray->icon_file_ = *folder + "/" + name + ".png";
    GError* error = nullptr;
    const gboolean saved =
        gdk_pixbuf_save(pixbuf, tray->icon_file_.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = "cannot write the tray icon's picture " + tray->icon_file_ + ": " +
                         (error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
      tray->icon_file_.clear();
      return tl::unexpected(std::move(text));
    }
    const std::string indicator_id = program_name() + "-" + spec.id;
    // The icon is named by its full path, with no icon theme folder: the
    // indicator's own stand-in icon (used where no indicator host answers on
    // the session bus) reads past the end of the theme's folder list when it
    // has a folder to add, which crashed the agent now and then.
    tray->indicator_ = app_indicator_new(indicator_id.c_str(), tray->icon_file_.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_full(tray->indicator_, tray->icon_file_.c_str(), tooltip);
    app_indicator_set_title(tray->indicator_, tooltip);
  }
  // An indicator is not shown without a menu, so it always gets one.
  tray->set_menu(spec.menu.value_or(Menu{}));
  // A new indicator starts out passive, so it appears only now, with its picture, title and menu
  // in place.
  if (tray->indicator_ != nullptr) {
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  } else {
    KV_STATUS_ICON_BEGIN
    gtk_status_icon_set_visible(tray->status_icon_, TRUE);
    KV_STATUS_ICON_END
  }
  return tray;
}

// The handlers go first, since they carry `this` and others may still hold a reference to the
// icon. The picture file goes last, after the indicator that names it has been hidden and
// released.
Tray::~Tray() {
  if (status_icon_ != nullptr) {
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    KV_STATUS_ICON_BEGIN
    gtk_status_icon_set_visible(status_icon_, FALSE);
    KV_STATUS_ICON_END
    g_object_unref(status_icon_);
  }
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  destroy_menu(menu_);
  if (!icon_file_.empty()) g_remove(icon_file_.c_str());
}

GtkBackend::TrayKind Tray::kind() const {
  return status_icon_ != nullptr ? GtkBackend::TrayKind::STATUS_ICON
                                 : GtkBackend::TrayKind::APP_INDICATOR;
}

// The order matters: the indicator gets the new menu before the old one is destroyed, so it is
// never left with a dead widget. A status icon needs no call, as pop_up_menu() reads menu_ at each
// click.
void Tray::set_menu(const Menu& menu) {
  GtkMenu* old = menu_;
  menu_ = build_menu(backend_, id_, menu);
  if (indicator_ != nullptr) app_indicator_set_menu(indicator_, menu_);
  destroy_menu(old);
}

// Without a tooltip a status icon gets null, which removes the tip, while titles are set to an
// empty text. On an indicator the text serves as the title only.
void Tray::set_tooltip(const std::optional<std::string>& tooltip) {
  const char* text = tooltip ? tooltip->c_str() : "";
  if (status_icon_ != nullptr) {
    KV_STATUS_ICON_BEGIN
    gtk_status_icon_set_tooltip_text(status_icon_, tooltip ? text : nullptr);
    gtk_status_icon_set_title(status_icon_, text);
    KV_STATUS_ICON_END
  }
  if (indicator_ != nullptr) app_indicator_set_title(indicator_, text);
}

// Gives nothing for an indicator, and nothing while GTK does not know the status icon's place.
std::optional<GdkRectangle> Tray::icon_area() const {
  if (status_icon_ == nullptr) return std::nullopt;
  GdkRectangle area{};
  KV_STATUS_ICON_BEGIN
  const gboolean known = gtk_status_icon_get_geometry(status_icon_, nullptr, &area, nullptr);
  KV_STATUS_ICON_END
  if (!known) return std::nullopt;
  return area;
}

// GTK sends a double click as press, release, press, 2BUTTON_PRESS, release; the host sees down,
// up, down, DOUBLE_CLICK, up. A triple press is consumed but not reported. Returning TRUE keeps
// GTK from its own click handling.
gboolean Tray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  if (!mouse_button(event->button)) return FALSE;
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) {
    static_cast<Tray*>(self)->report_button(*event);
  }
  return TRUE;
}

gboolean Tray::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const auto button = mouse_button(event->button);
  if (!button) return FALSE;
  tray->report_button(*event);
  // The menu opens on the release, so that the press and the release both
  // reach the icon before the menu takes the pointer.
  if (*button == MouseButton::RIGHT ||
      (*button == MouseButton::LEFT && tray->show_menu_on_left_click_)) {
    tray->pop_up_menu(*event);
  }
  return TRUE;
}

// Callers must have checked the button with mouse_button(), as its result is dereferenced
// unchecked. The position is in root window coordinates, and button_state is set for CLICK only.
void Tray::report_button(const GdkEventButton& event) {
  TrayIconEvent reported;
  reported.tray_id = id_;
  reported.x = event.x_root;
  reported.y = event.y_root;
  reported.button = *mouse_button(event.button);
  if (event.type == GDK_2BUTTON_PRESS) {
    reported.kind = TrayIconEvent::Kind::DOUBLE_CLICK;
  } else {
    reported.kind = TrayIconEvent::Kind::CLICK;
    reported.button_state =
        event.type == GDK_BUTTON_PRESS ? MouseButtonState::DOWN : MouseButtonState::UP;
  }
  run_host_call("tray icon event", [&] { backend_.host().tray_icon_event(reported); });
}

// An empty menu is legal here, since create() installs one when the spec has none; it is not
// opened. g_list_free() frees the list alone, as the entries belong to the menu.
void Tray::pop_up_menu(const GdkEventButton& event) {
  if (menu_ == nullptr) return;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu_));
  const bool empty = items == nullptr;
  g_list_free(items);
  if (empty) return;
  gtk_menu_popup_at_pointer(menu_, reinterpret_cast<const GdkEvent*>(&event));
}

}  // namespace kestrovane::desktop::gtk
