#pragma once
// Order receipt payloads for the benchmarks.
#include <nlohmann/json.hpp>

namespace kestrovane::bench {

// A receipt of `items` item rows with the details, taxes, total and payment
// block switched on, and no images.
nlohmann::json receipt_payload(int items);

}  // namespace kestrovane::bench
