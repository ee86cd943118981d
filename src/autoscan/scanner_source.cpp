// The service's scan source, kept apart so that code built with its own scan
// source does not need the scanner's implementation.
#include "autoscan/manager.hpp"
#include "core/time_text.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::autoscan {

namespace {

boost::asio::awaitable<model::ScanResult> scan_with(std::shared_ptr<scanner::Scanner> scanner) {
  if (!scanner) co_return model::ScanResult{{}, 0, core::now_text()};
  co_return co_await scanner->scan_network();
}

}  // namespace

ScanSource scanner_scan_source(std::shared_ptr<scanner::Scanner> scanner) {
  return [scanner] { return scan_with(scanner); };
}

AutoScanManager::AutoScanManager(std::shared_ptr<db::Database> db, std::shared_ptr<scanner::Scanner> scanner)
    : AutoScanManager(std::move(db), scanner_scan_source(scanner)) {
  scanner_ = std::move(scanner);
}

}  // namespace tarvo::autoscan
