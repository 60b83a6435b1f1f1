/*
 * Turns an HTTP answer into one byte buffer that carries status, headers, URL and body together.
 * Raw headers are first regrouped and filtered by response_headers, which relies on visible_ascii;
 * encode_frame_head then writes the JSON head by hand behind its length. encode_frame adds a body
 * that is already complete, while a caller that streams can append to the head itself. Nothing
 * here keeps state between calls.
 */
#include "net/frame.h"

#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

namespace velmora::net {

// The views point at string literals, so they stay valid for the life of the process. A code
// without a case, such as 299, gives the empty view.
std::string_view status_text(long s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// An empty value passes. CR, LF, DEL and every byte of a multi-byte UTF-8 character fail.
bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// For a:1, b:2, a:3 the result is a:1, a:3, b:2. Names are compared byte for byte, so differing
// case makes separate groups. Values are filtered on output, so a name whose values all fail
// disappears.
HeaderList response_headers(const HeaderList& raw) {
  std::vector<std::pair<std::string, std::vector<const std::string*>>> groups;
  std::map<std::string, std::size_t> index;
  for (const auto& [name, value] : raw) {
    // groups.size() is the slot the new group will get, so the push_back must follow before
    // anything else grows groups. For a known name emplace changes nothing and it leads to the
    // existing slot.
    auto [it, fresh] = index.emplace(name, groups.size());
    if (fresh) groups.push_back({name, {}});
    // Points into raw instead of copying; raw is not changed and outlives groups.
    groups[it->second].second.push_back(&value);
  }
  HeaderList out;
  for (const auto& [name, values] : groups)
    for (const std::string* v : values)
      if (visible_ascii(*v)) out.emplace_back(name, *v);
  return out;
}

namespace {

// A JSON string as nlohmann writes it (no \u escapes above 0x1F, invalid UTF-8 replaced). Pure
// ASCII, every header and nearly every URL, is written here without building a json value.
void append_json_string(std::string& out, std::string_view s) {
  // One byte outside ASCII sends the whole string to nlohmann, so nothing may be written to out
  // before this scan is over.
  for (unsigned char c : s)
    if (c >= 0x80) {
      out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

// The text and the URL go through append_json_string like the headers, so quotes or control
// characters in them cannot break the JSON.
shell::Bytes encode_frame_head(long status, std::string_view text, const HeaderList& headers, const std::string& url,
                               std::size_t body_reserve) {
  // A json object would sort the keys; the head is written in its fixed order.
  std::string head = "{\"status\":" + std::to_string(status) + ",\"statusText\":";
  append_json_string(head, text);
  head += ",\"headers\":[";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // The comma goes before each pair but the first, so an empty list gives [].
    if (i) head += ',';
    head += '[';
    append_json_string(head, headers[i].first);
    head += ',';
    append_json_string(head, headers[i].second);
    head += ']';
  }
  head += "],\"url\":";
  append_json_string(head, url);
  head += '}';
  shell::Bytes out;
  // Reserving before the resize leaves room for the body, so appending up to body_reserve bytes
  // does not reallocate.
  out.reserve(4 + head.size() + body_reserve);
  out.resize(4 + head.size());
  // Counts the JSON alone, without these four bytes or the body. A head of 300 bytes (0x012C) is
  // written as 2C 01 00 00.
  auto n = static_cast<std::uint32_t>(head.size());
  out[0] = static_cast<std::uint8_t>(n & 0xFF);
  out[1] = static_cast<std::uint8_t>((n >> 8) & 0xFF);
  out[2] = static_cast<std::uint8_t>((n >> 16) & 0xFF);
  out[3] = static_cast<std::uint8_t>((n >> 24) & 0xFF);
  std::memcpy(out.data() + 4, head.data(), head.size());
  return out;
}

// The body's length is not recorded: the body is whatever follows the first 4 + n bytes. It is
// appended byte for byte, and an empty one leaves just the head.
shell::Bytes encode_frame(long status, std::string_view text, const HeaderList& headers, const std::string& url,
                          std::string_view body) {
  shell::Bytes out = encode_frame_head(status, text, headers, url, body.size());
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(body.data()),
             reinterpret_cast<const std::uint8_t*>(body.data()) + body.size());
  return out;
}

}  // namespace velmora::net
