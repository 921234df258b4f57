/*
 * Builds a receipt's JSON from a fixed frame and appends the requested number of item rows, so
 * that only the rows vary in size.
 */
#include "bench_receipt.h"

#include <fmt/format.h>

namespace kestrovane::bench {

nlohmann::json receipt_payload(int items) {
  // The totals are constants and do not follow the rows: the $300.00 sub-total matches the row
  // amounts at 15 items.
  nlohmann::json payload = {
      {"restaurant", {{"name", "Kestrel Diner"}, {"phone_number", "+1 555 0100"}}},
      {"branch", {{"address", "12 Main Street\nSpringfield"}}},
      {"receipt_settings",
       {{"show_table_number", 1},
        {"show_waiter", 1},
        {"show_customer_name", 1},
        {"show_payment_details", 1}}},
      {"order_info",
       {{"order_number", "#1042"},
        {"date_time", "2026-03-05 14:07"},
        {"table", {{"code", "T4"}}},
        {"waiter", {{"name", "Ana"}}},
        {"customer", {{"name", "Bo"}}}}},
      {"summary",
       {{"sub_total", {{"formatted", "$300.00"}}},
        {"taxes", {{{"name", "VAT"}, {"percent", "5"}, {"amount", {{"value", 15.0}}}}}},
        {"total", {{"formatted", "$315.00"}}}}},
      {"footer", {{"thank_you_message", "Thank you for dining with us!"}}},
      {"payments",
       {{{"amount", {{"formatted", "$315.00"}}},
         {"payment_method_label", "Card"},
         {"date_time", "2026-03-05 14:09"}}}},
  };
  for (int i = 0; i < items; ++i) {
    // The first push creates the array, so with zero items the payload has no "items" key.
    // Quantities cycle through 1, 2 and 3: row 4 has quantity 2 and amount $20.00.
    payload["items"].push_back(
        {{"quantity", 1 + i % 3},
         {"item_name", fmt::format("Menu item number {}", i)},
         {"price", {{"formatted", "$10.00"}}},
         {"amount", {{"formatted", fmt::format("${}.00", 10 * (1 + i % 3))}}}});
  }
  return payload;
}

}  // namespace kestrovane::bench
