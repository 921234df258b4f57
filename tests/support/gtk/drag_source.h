#pragma once
// A small window of the test's own that offers an address to drag, as a
// browser or a file manager does, and a drag of it with the pointer
// (xdotool) to a point of the screen, onto whatever window is there: one of
// this program's or another program's.
//
// Needs GTK started in this process, on the X server of $DISPLAY; main
// thread only.
#include <gtk/gtk.h>

#include <chrono>
#include <string>

namespace kestrovane::testing {

class DragSource {
 public:
  // A window of 100 x 50 pixels at (x, y) of the screen.
  DragSource(int x, int y);
  ~DragSource();
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  // Runs this thread's main loop until the window is on the screen; false
  // when it is not within `limit`.
  bool wait_until_shown(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Presses the pointer on this window, moves it to (x, y) and lets go
  // there; the drag offers `uri` as a URI list and as text. Runs this
  // thread's main loop meanwhile (the drag is this program's). False when
  // the pointer could not be moved or the drag did not end within `limit`.
  bool drag_to(const std::string& uri, int x, int y,
               std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Whether the window under the pointer took no drop (the last drag
  // failed with no target there).
  bool refused() const { return no_target_; }

 private:
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                          gpointer self);
  static void on_end(GtkWidget*, GdkDragContext*, gpointer self);
  static gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer self);

  GtkWidget* window_ = nullptr;
  std::string uri_;
  bool ended_ = false;
  bool no_target_ = false;
};

}  // namespace kestrovane::testing
