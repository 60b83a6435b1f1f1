// Plain requests of the media test and benchmark themselves (not the product's client) to the
// workspace server and its storage host in the private test network.
#pragma once

#include <curl/curl.h>

#include <stdexcept>
#include <string>

#include "shell/builder.h"

namespace velmora::test {

inline size_t collect_body(char* p, size_t s, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, s * n);
  return s * n;
}

// One JSON request; an empty answer gives a null value, a transport failure throws.
inline shell::Json http_json(const std::string& method, const std::string& url, const std::string& body = "") {
  CURL* e = curl_easy_init();
  std::string out;
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h);
  if (method != "GET") curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
  CURLcode rc = curl_easy_perform(e);
  curl_slist_free_all(h);
  curl_easy_cleanup(e);
  if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
  return out.empty() ? shell::Json() : shell::Json::parse(out);
}

// Signs the seeded user Ada in at `origin` and gives the Authorization value for her downloads.
inline std::string ada_bearer(const std::string& origin) {
  shell::Json login = http_json("POST", origin + "/api/v1/auth/login",
                                R"({"email":"ada@acme.test","password":"Parola-2026","device":{}})");
  return "Bearer " + login["tokens"]["accessToken"].get<std::string>();
}

}  // namespace velmora::test
