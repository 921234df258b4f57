#pragma once
// The tasks of the asynchronous commands that share one shape: decode the
// arguments, announce the work, run the body (on the blocking pool for the
// printing workers), answer once. Each runs on a task thread of the run time.
#include "desktop/invoke.h"

namespace kestrovane::shell {

// "1" for pin 1 (true), "2" for pin 2 (false).
const char* pin_label(bool pin_value);

void cut_paper_task(const desktop::CommandCall& call);
void open_drawer_task(const desktop::CommandCall& call);
void print_image_to_thermal_task(const desktop::CommandCall& call);
void print_image_to_thermal_printer_task(const desktop::CommandCall& call);
void print_image_to_80mm_fast_printer_task(const desktop::CommandCall& call);
void print_image_from_url_task(const desktop::CommandCall& call);
void clear_printer_jobs_task(const desktop::CommandCall& call);
void force_refresh_dock_icon_task(const desktop::CommandCall& call);
void show_from_tray_task(const desktop::CommandCall& call);
void poll_print_jobs_command(const desktop::CommandCall& call);
void fetch_printers_command(const desktop::CommandCall& call);

}  // namespace kestrovane::shell
