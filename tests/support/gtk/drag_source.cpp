/*
 * Performs a real drag with the pointer out of a window of this process. drag_to starts xdotool on
 * a second thread, while the calling thread turns the GTK main loop, in which the signal handlers
 * hand out uri_ and note how the drag went. The handlers run inside that loop on the same thread,
 * so uri_, ended_ and no_target_ need no lock. wait_until_shown comes before drag_to, which asks
 * the window's GDK window for its place on the screen.
 */
#include "support/gtk/drag_source.h"

#include <cstdlib>
#include <future>
#include <thread>

namespace kestrovane::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main loop until `done` holds or `limit` passes; answers `done()`.
template <class Done>
bool iterate_until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // Handles what is pending without blocking: a blocking iteration could sleep past the deadline
    // when no event comes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

enum Target : guint { URI_LIST, TEXT };

}  // namespace

DragSource::DragSource(int x, int y) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 100, 50);
  gtk_window_move(GTK_WINDOW(window_), x, y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window_), box);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, URI_LIST},
                                           {const_cast<gchar*>("text/plain"), 0, TEXT}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, G_N_ELEMENTS(targets),
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  // The handlers keep a raw pointer to this object. The destructor destroys the window, and the
  // event box with its connections goes with it.
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), this);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), this);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), this);
  gtk_widget_show_all(window_);
}

DragSource::~DragSource() {
  gtk_widget_destroy(window_);
}

bool DragSource::wait_until_shown(std::chrono::milliseconds limit) {
  return iterate_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }, limit);
}

bool DragSource::drag_to(const std::string& uri, int x, int y, std::chrono::milliseconds limit) {
  uri_ = uri;
  ended_ = false;
  no_target_ = false;
  int from_x = 0, from_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window_), &from_x, &from_y);
  // Half of the 100 x 50 default size, so the press lands in the middle: a window at (200, 100) is
  // pressed at (250, 125).
  from_x += 50;
  from_y += 25;
  const auto at = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py); };
  // Pressed, moved past the drag threshold, over the target, held there a
  // moment (the target answers the position), and let go.
  const std::string command = "xdotool mousemove " + at(from_x, from_y) +
                              " sleep 0.1 mousedown 1 sleep 0.1 mousemove " +
                              at(from_x - 20, from_y - 20) + " sleep 0.1 mousemove " + at(x, y) +
                              " sleep 0.2 mousemove " + at(x + 5, y + 5) + " sleep 0.2 mouseup 1";
  // std::system blocks until xdotool exits, and GTK needs this thread's loop for the drag
  // meanwhile.
  auto moved = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
  const bool ended = iterate_until(
      [&] {
        // The drag may end before xdotool has exited or after it, so both are waited for.
        return ended_ && moved.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      limit);
  // Also reached after a timeout: the exit of xdotool is waited for even then, so the call can
  // outlast `limit`.
  moved.wait();
  return ended && moved.get() == 0;
}

void DragSource::on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                             gpointer self) {
  const std::string& uri = static_cast<DragSource*>(self)->uri_;
  // `info` is the number given to the chosen target in the table of the constructor.
  if (info == URI_LIST) {
    gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, uri.c_str(), -1);
  }
}

void DragSource::on_end(GtkWidget*, GdkDragContext*, gpointer self) {
  static_cast<DragSource*>(self)->ended_ = true;
}

gboolean DragSource::on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer self) {
  if (result == GTK_DRAG_RESULT_NO_TARGET) static_cast<DragSource*>(self)->no_target_ = true;
  return TRUE;  // no animation of the icon flying back
}

}  // namespace kestrovane::testing
