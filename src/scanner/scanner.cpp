// The shared Scanner: built once at start-up.
#include "scanner/scanner.hpp"

namespace tarvo::scanner {

Scanner::Scanner(ScanOptions options, fingerprint::VendorTables vendors)
    : options_(options),
      ports_{22, 23, 80, 443, 445, 548, 554, 3389, 5000, 5001, 8080, 8443, 9100},
      vendors_(std::move(vendors)) {}

}  // namespace tarvo::scanner
