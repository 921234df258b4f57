/*
 * Plays the printer side for tests: copies and PDFs end in one routine that reads the handed file,
 * records it and gives the next scripted outcome, while fate and cancel questions share a second
 * queue of answers. The scripting methods fill these queues and set the standing answers for the
 * queries, and each override logs its call as a line of text. One mutex guards all of this state,
 * so a test can script and inspect while another thread prints. It is not recursive, so a method
 * that holds it must not call another that locks.
 */
#include "support/fake_printer_host.h"

#include <fstream>
#include <iterator>

namespace kestrovane::testing {

void FakePrinterHost::script_copy(tl::expected<platform::CopyOutcome, std::string> outcome) {
  std::lock_guard lock(mutex_);
  scripted_copies_.push_back(std::move(outcome));
}

void FakePrinterHost::script_copy_failure(int exit_code, std::string stderr_bytes,
                                          std::string stdout_bytes) {
  platform::CopyOutcome outcome;
  outcome.exit_code = exit_code;
  outcome.stderr_bytes = std::move(stderr_bytes);
  outcome.stdout_bytes = std::move(stdout_bytes);
  // Goes in as a value, not as an error: the copy ran, so the caller gets an outcome and has to
  // look at its exit code.
  script_copy(std::move(outcome));
}

void FakePrinterHost::script_copy_start_failure(std::string error) {
  // Fills the error side of the expected, so the caller gets no CopyOutcome at all.
  script_copy(tl::unexpected(std::move(error)));
}

void FakePrinterHost::script_unsettled_copy(platform::UnsettledCopy copy,
                                            std::string stderr_bytes) {
  platform::CopyOutcome outcome;
  outcome.exit_code = 1;
  outcome.stderr_bytes = std::move(stderr_bytes);
  // This field is what sets the outcome apart from a plain failure with exit code 1.
  outcome.unsettled = std::move(copy);
  script_copy(std::move(outcome));
}

void FakePrinterHost::script_copy_fate(platform::CopyFate fate) {
  std::lock_guard lock(mutex_);
  scripted_fates_.push_back(fate);
}

void FakePrinterHost::set_default_availability(tl::expected<bool, std::string> answer) {
  std::lock_guard lock(mutex_);
  default_availability_ = std::move(answer);
}

void FakePrinterHost::set_availability(const std::string& printer_name,
                                       tl::expected<bool, std::string> answer) {
  std::lock_guard lock(mutex_);
  // A second answer for the same printer replaces the first, where a plain insert would keep the
  // old one.
  availability_.insert_or_assign(printer_name, std::move(answer));
}

void FakePrinterHost::set_printers(tl::expected<std::vector<std::string>, std::string> printers) {
  std::lock_guard lock(mutex_);
  printers_ = std::move(printers);
}

void FakePrinterHost::set_sharing(tl::expected<platform::SharingInfo, std::string> sharing) {
  std::lock_guard lock(mutex_);
  sharing_ = std::move(sharing);
}

std::vector<FakePrinterHost::Copy> FakePrinterHost::copies() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so the caller's list stays as it is while later prints add to copies_.
  return copies_;
}

std::vector<std::string> FakePrinterHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

tl::expected<platform::CopyOutcome, std::string> FakePrinterHost::take(
    const std::string& call, const std::filesystem::path& file, const std::string& printer_name) {
  // Read before anything else, as a real copy would: the caller removes the
  // file once the copy has ended.
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened raises no error here: the stream yields nothing and the copy is
  // recorded with empty bytes.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::lock_guard lock(mutex_);
  calls_.push_back(call + " " + printer_name);
  copies_.push_back(Copy{printer_name, file, std::move(bytes)});
  // Answers stay in the vector and only the index moves. With two scripted, the first two copies
  // get entries 0 and 1; the third finds next_copy_ at 2 and gets the default outcome. An answer
  // scripted after that becomes entry 2 and goes to the next copy.
  if (next_copy_ < scripted_copies_.size()) return scripted_copies_[next_copy_++];
  return platform::CopyOutcome{};
}

tl::expected<platform::CopyOutcome, std::string> FakePrinterHost::copy_to_printer(
    const std::filesystem::path& file, const std::string& printer_name) {
  return take("copy", file, printer_name);
}

tl::expected<platform::CopyOutcome, std::string> FakePrinterHost::print_pdf(
    const std::filesystem::path& file, const std::string& printer_name) {
  return take("pdf", file, printer_name);
}

tl::expected<std::vector<std::string>, std::string> FakePrinterHost::list_printers() {
  std::lock_guard lock(mutex_);
  calls_.push_back("list");
  return printers_;
}

tl::expected<bool, std::string> FakePrinterHost::printer_available(
    const std::string& printer_name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("available " + printer_name);
  const auto it = availability_.find(printer_name);
  // The default counts only for a name without an entry; a name set to false or to an error keeps
  // that answer.
  return it == availability_.end() ? default_availability_ : it->second;
}

tl::expected<platform::SharingInfo, std::string> FakePrinterHost::printer_sharing(
    const std::string& printer_name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("sharing " + printer_name);
  return sharing_;
}

void FakePrinterHost::clear_jobs(const std::string& printer_name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("clear " + printer_name);
}

// A scripted fate goes to whichever question comes first: with two queued, one copy_fate followed
// by one cancel_copy uses up both.
platform::CopyFate FakePrinterHost::next_fate(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  // Tested before front(), which is undefined on an empty deque.
  if (scripted_fates_.empty()) return platform::CopyFate::UNKNOWN;
  const platform::CopyFate fate = scripted_fates_.front();
  scripted_fates_.pop_front();
  return fate;
}

platform::CopyFate FakePrinterHost::copy_fate(const platform::UnsettledCopy& copy) {
  return next_fate("fate " + copy.printer_name + " " + std::to_string(copy.job_id));
}

platform::CopyFate FakePrinterHost::cancel_copy(const platform::UnsettledCopy& copy) {
  return next_fate("cancel " + copy.printer_name + " " + std::to_string(copy.job_id));
}

}  // namespace kestrovane::testing
