// What a handler receives: the parsed request and its extractors.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "http/response.hpp"

namespace tarvo::http {

// Lets a handler learn that its client has hung up (to end a child process, say).
// Work that must finish simply does not wait on it.
class ClientWatch {
 public:
  virtual ~ClientWatch() = default;
  // Completes when the peer has closed its side of the connection.
  virtual boost::asio::awaitable<void> disconnected() = 0;
};

// Who sent a request and through which listener.
struct ClientInfo {
  boost::asio::ip::address peer;  // the client's address (throttling, session records)
  boost::asio::ip::address local; // the address of this machine the client reached
  bool lan = false;               // false: the loopback listener (no sign-in)
  bool tls = false;
  std::string self_origin;        // scheme://host[:port] of this listener as the request's Host names it
};

struct Request {
  std::string method;   // "GET", "POST", ...
  std::string target;   // raw request target
  std::string path;     // raw path, without the query
  std::string query;    // raw query string, without '?'
  std::string content_type;
  std::optional<std::string> origin;  // the Origin header; absent: none was sent
  std::optional<std::string> referer;
  std::string host;           // the Host header
  std::string cookie;         // every Cookie header, joined with "; "
  std::string authorization;  // the Authorization header
  std::string if_none_match;
  std::string body;
  bool body_too_large = false;
  std::vector<std::string> raw_params;  // ':id' segments, still percent-encoded
  std::shared_ptr<ClientWatch> watch;   // may be null (in-process tests)
  std::shared_ptr<const ClientInfo> client;  // may be null (in-process tests)
  // Set by the access gate for a request signed in with a browser session.
  std::optional<std::int64_t> session_id;
  // Added to whatever answers this request (a sign-in's Set-Cookie, say).
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

// Extractors, in the order the frame applies them. Each returns the frame's own
// rejection when the request does not fit.
std::expected<std::string, Response> path_text(const Request& r, size_t index = 0);
std::expected<std::int64_t, Response> path_i64(const Request& r, size_t index = 0);

// The query string as decoded name/value pairs, for a QueryReader.
class QueryReader {
 public:
  explicit QueryReader(std::string_view raw);
  // A parameter given twice, or not decodable, is a query error.
  std::optional<std::string> error() const { return error_; }
  // Reads one parameter; the error text becomes the 400 body's message.
  std::expected<std::optional<std::string>, std::string> get(std::string_view name) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::optional<std::string> error_;
};

// Reads the query record with `fn` (which returns the record or a message);
// a message becomes 400 "Failed to deserialize query string: ...".
template <class T, class F>
std::expected<T, Response> query_record(const Request& r, F&& fn) {
  QueryReader q(r.query);
  if (auto e = q.error()) return std::unexpected(text_response(400, "Failed to deserialize query string: " + *e));
  std::expected<T, std::string> v = fn(q);
  if (!v) return std::unexpected(text_response(400, "Failed to deserialize query string: " + v.error()));
  return std::move(*v);
}

// Query value readers used by query records.
std::expected<std::uint64_t, std::string> parse_query_unsigned(std::string_view name, std::string_view v,
                                                               std::uint64_t max);
std::expected<std::int64_t, std::string> parse_query_signed(std::string_view name, std::string_view v);
std::expected<bool, std::string> parse_query_bool(std::string_view name, std::string_view v);

// The JSON body: content type (415), size (413), syntax (400), then the shape of T (422).
std::expected<core::Json, Response> json_body(const Request& r);

template <class T>
std::expected<T, Response> body_record(const Request& r) {
  auto j = json_body(r);
  if (!j) return std::unexpected(std::move(j.error()));
  auto v = core::read_record<T>(*j);
  if (!v) return std::unexpected(text_response(422, "Failed to deserialize the JSON body into the target type: " + v.error()));
  return std::move(*v);
}

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

}  // namespace tarvo::http
