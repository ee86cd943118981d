// The SSDP search we send, and the reading of one answer's headers.
// Pure functions over bytes: no sockets here.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::ssdp {

// "M-SEARCH * HTTP/1.1" for every device and service, answers within 2 s.
std::string_view search_message();

// The headers discovery keeps; empty when missing.
struct AnswerHeaders {
  std::string server;
  std::string usn;
  std::string st;
  std::string location = {};  // where the device's description is served
};

// The datagram decoded lossily as UTF-8; nothing unless it is an HTTP answer
// ("HTTP/1." first: announcements are not) with a USN or an ST.
std::optional<AnswerHeaders> read_answer(std::string_view datagram);

// Display name and maker from the server text (and the ST for the maker).
std::optional<std::string> ssdp_name(std::string_view server);
std::optional<std::string> ssdp_vendor(std::string_view server, std::string_view st);

}  // namespace tarvo::ssdp
