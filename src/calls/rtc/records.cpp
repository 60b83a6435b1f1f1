// Conversions between the channel's JSON records and the library's types, with the input checks.
#include "calls/rtc/records.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include <set>

#include "p2p/base/p2p_constants.h"
#include "p2p/base/port.h"
#include "pc/session_description.h"

namespace velmora::calls::rtc {

namespace {

// Far above any real description or candidate line; bounds what the parser is handed.
constexpr std::size_t kMaxSdpBytes = 1 << 20;
constexpr std::size_t kMaxCandidateBytes = 4096;
constexpr std::size_t kMaxUrlBytes = 2048;

// Compares without regard to case. The casts matter because std::tolower is undefined for negative
// values, which bytes from 0x80 up are where char is signed.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_nocase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Finds bytes below 0x20, such as tab, CR and LF. Through the cast, UTF-8 bytes from 0x80 up are
// not mistaken for negative, smaller values.
bool has_control_chars(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A missing or null member gives the fallback, but a member of another type is an error and is not
// replaced by it.
std::string optional_text(const Json& obj, const char* key, const std::string& fallback) {
  const Json* v = member(obj, key);
  if (!v) return fallback;
  if (!v->is_string()) throw type_error(std::string("`") + key + "` must be a string");
  return v->get<std::string>();
}

// Joins the parameters in the map's key order: minptime 10 and useinbandfec 1 become
// "minptime=10;useinbandfec=1". parse_fmtp() reads this form back.
std::string fmtp_line(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += ';';
    // The library keeps a value without a name (RED's "111/111") under the empty key.
    out += k.empty() ? v : k + "=" + v;
  }
  return out;
}

// Splits at semicolons and drops spaces before each part, so "minptime=10; useinbandfec=1" gives
// two entries. If a name is repeated, the last value wins.
std::map<std::string, std::string> parse_fmtp(const std::string& line) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(';', start);
    if (end == std::string::npos) end = line.size();
    std::string part = line.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    // Empty parts, as from a trailing semicolon or an empty line, add no entry.
    if (!part.empty()) {
      // Only the first equals sign separates, so "a=b=c" gives the name "a" and the value "b=c".
      std::size_t eq = part.find('=');
      if (eq == std::string::npos)
        out[""] = part;
      else
        out[part.substr(0, eq)] = part.substr(eq + 1);
    }
    // For the last part `end` is the line's length, so this steps one past it and ends the loop.
    start = end + 1;
  }
  return out;
}

// A null result means there is no name for the page, and send_parameters_json() then leaves the
// field out.
const char* degradation_name(webrtc::DegradationPreference p) {
  switch (p) {
    case webrtc::DegradationPreference::MAINTAIN_FRAMERATE: return "maintain-framerate";
    case webrtc::DegradationPreference::MAINTAIN_RESOLUTION: return "maintain-resolution";
    case webrtc::DegradationPreference::BALANCED: return "balanced";
    case webrtc::DegradationPreference::DISABLED: return nullptr;
  }
  return nullptr;
}

// Checks one server record completely before returning it. Wrong types raise a type error, while
// bad URLs or missing credentials raise the DOM error that fits.
webrtc::PeerConnectionInterface::IceServer parse_ice_server(const Json& s) {
  if (!s.is_object()) throw type_error("an ICE server must be an object");
  webrtc::PeerConnectionInterface::IceServer out;
  const Json* urls = member(s, "urls");
  if (!urls) throw type_error("an ICE server needs `urls`");
  std::vector<std::string> list;
  // A single string is treated as a list of one, so the checks below handle both forms alike.
  if (urls->is_string()) {
    list.push_back(urls->get<std::string>());
  } else if (urls->is_array()) {
    for (const auto& u : *urls) {
      if (!u.is_string()) throw type_error("ICE server URLs must be strings");
      list.push_back(u.get<std::string>());
    }
  } else {
    throw type_error("`urls` must be a string or a list of strings");
  }
  if (list.empty()) throw DomError("SyntaxError", "an ICE server needs at least one URL");
  out.username = optional_text(s, "username", "");
  out.password = optional_text(s, "credential", "");
  for (const auto& url : list) {
    if (url.size() > kMaxUrlBytes || has_control_chars(url))
      throw DomError("SyntaxError", "the ICE server URL is not valid");
    // Schemes match in any case, so "TURN:host" counts as TURN. The colon is part of the prefix,
    // which keeps "turn:" from matching "turns:" and the other way round.
    bool turn = starts_with_nocase(url, "turn:") || starts_with_nocase(url, "turns:");
    if (!turn && !starts_with_nocase(url, "stun:") && !starts_with_nocase(url, "stuns:"))
      throw DomError("SyntaxError", "the ICE server URL '" + url + "' is not a STUN or TURN URL");
    // Only TURN needs credentials, and one TURN URL in the list is enough to require them. A
    // STUN-only server may leave both out.
    if (turn && (!member(s, "username") || !member(s, "credential")))
      throw DomError("InvalidAccessError", "a TURN server needs a username and a credential");
  }
  out.urls = std::move(list);
  if (has_control_chars(out.username) || has_control_chars(out.password))
    throw DomError("SyntaxError", "the ICE server's credentials are not valid");
  return out;
}

// The library refuses a BUNDLE group naming no m= section only after taking the group in, and
// then refuses every later description of that peer connection too.
void check_bundles(const webrtc::SessionDescriptionInterface& d) {
  const cricket::SessionDescription* sd = d.description();
  if (!sd) return;
  // Shared by all groups, so a repeat across groups is found too: with "0 1" and "1 2", inserting
  // "1" a second time fails and throws.
  std::set<std::string> bundled;
  for (const cricket::ContentGroup* g : sd->GetGroupsByName(cricket::GROUP_TYPE_BUNDLE))
    for (const std::string& mid : g->content_names()) {
      if (!sd->GetContentByName(mid))
        throw DomError("InvalidAccessError", "A BUNDLE group contains a MID='" + mid + "' matching no m= section.");
      if (!bundled.insert(mid).second)
        throw DomError("InvalidAccessError", "A MID='" + mid + "' is in more than one BUNDLE group.");
    }
}

}  // namespace

// Treats null like a missing key, and a non-object like one without members. The pointer leads
// into `obj`, so it must not outlive or be used after a change to that object.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// For required texts: unlike optional_text(), a missing or null member throws as well.
std::string text_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) throw type_error(std::string("`") + key + "` must be a string");
  return v->get<std::string>();
}

// A missing or null member gives an empty list, but a single entry that is not a string rejects
// the whole list.
std::vector<std::string> texts_member(const Json& obj, const char* key) {
  std::vector<std::string> out;
  const Json* v = member(obj, key);
  if (!v) return out;
  if (!v->is_array()) throw type_error(std::string("`") + key + "` must be a list of strings");
  for (const auto& e : *v) {
    if (!e.is_string()) throw type_error(std::string("`") + key + "` must be a list of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

namespace {

// A list keeps its texts and skips other entries, so ["a", 5] gives just "a". It throws when
// nothing is left, which covers [], [5] and a plain number.
std::vector<std::string> ids_of(const Json& v) {
  if (v.is_string()) return {v.get<std::string>()};
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  if (out.empty()) throw type_error("`deviceId` must be a text or a list of texts");
  return out;
}

}  // namespace

// Leaves `exact` and `ideal` as they came in wherever the constraint doesn't mention them, so the
// caller should pass them in with the values it wants by default.
void device_ids(const Json& constraints, std::vector<std::string>& exact, std::vector<std::string>& ideal) {
  const Json* d = member(constraints, "deviceId");
  if (!d) return;
  if (d->is_object()) {
    if (const Json* e = member(*d, "exact")) exact = ids_of(*e);
    if (const Json* i = member(*d, "ideal")) ideal = ids_of(*i);
  } else {
    // A bare text or list is only a preference; a device becomes mandatory only through an object
    // with `exact`.
    ideal = ids_of(*d);
  }
}

DomError from_rtc_error(const webrtc::RTCError& e) {
  std::string message = e.message();
  // An error without a message still gets a readable text, the name of its type.
  if (message.empty()) message = webrtc::ToString(e.type());
  switch (e.type()) {
    case webrtc::RTCErrorType::SYNTAX_ERROR: return DomError("SyntaxError", message);
    case webrtc::RTCErrorType::INVALID_MODIFICATION: return DomError("InvalidModificationError", message);
    case webrtc::RTCErrorType::INVALID_STATE: return DomError("InvalidStateError", message);
    case webrtc::RTCErrorType::INVALID_PARAMETER: return DomError("InvalidAccessError", message);
    case webrtc::RTCErrorType::INVALID_RANGE: return DomError("RangeError", message);
    // Types without a closer DOM name, such as network or internal errors, end up here.
    default: return DomError("OperationError", message);
  }
}

// Works on its own copy of `base`, so a throw halfway leaves the caller's configuration untouched.
// Settings not handled here keep the values from `base`.
webrtc::PeerConnectionInterface::RTCConfiguration parse_configuration(
    const Json& config, webrtc::PeerConnectionInterface::RTCConfiguration base) {
  using PC = webrtc::PeerConnectionInterface;
  // A null configuration is accepted and behaves like an empty object, because member() finds
  // nothing in it.
  if (!config.is_null() && !config.is_object()) throw type_error("the configuration must be an object");
  // Servers are replaced, not added to: a configuration without `iceServers` ends up with none,
  // whatever `base` held. The three policies below likewise go back to their defaults when left
  // out.
  base.servers.clear();
  if (const Json* servers = member(config, "iceServers")) {
    if (!servers->is_array()) throw type_error("`iceServers` must be a list");
    for (const auto& s : *servers) base.servers.push_back(parse_ice_server(s));
  }
  std::string policy = optional_text(config, "iceTransportPolicy", "all");
  if (policy == "all")
    base.type = PC::kAll;
  else if (policy == "relay")
    base.type = PC::kRelay;
  else
    throw type_error("unknown iceTransportPolicy '" + policy + "'");
  std::string bundle = optional_text(config, "bundlePolicy", "balanced");
  if (bundle == "balanced")
    base.bundle_policy = PC::kBundlePolicyBalanced;
  else if (bundle == "max-compat")
    base.bundle_policy = PC::kBundlePolicyMaxCompat;
  else if (bundle == "max-bundle")
    base.bundle_policy = PC::kBundlePolicyMaxBundle;
  else
    throw type_error("unknown bundlePolicy '" + bundle + "'");
  std::string mux = optional_text(config, "rtcpMuxPolicy", "require");
  if (mux == "require")
    base.rtcp_mux_policy = PC::kRtcpMuxPolicyRequire;
  else if (mux == "negotiate")
    base.rtcp_mux_policy = PC::kRtcpMuxPolicyNegotiate;
  else
    throw type_error("unknown rtcpMuxPolicy '" + mux + "'");
  return base;
}

std::string direction_name(webrtc::RtpTransceiverDirection d) {
  switch (d) {
    case webrtc::RtpTransceiverDirection::kSendRecv: return "sendrecv";
    case webrtc::RtpTransceiverDirection::kSendOnly: return "sendonly";
    case webrtc::RtpTransceiverDirection::kRecvOnly: return "recvonly";
    case webrtc::RtpTransceiverDirection::kInactive: return "inactive";
    case webrtc::RtpTransceiverDirection::kStopped: return "stopped";
  }
  // Reached only by a value outside the enumeration, since the switch covers each named direction.
  return "inactive";
}

// A missing direction means sendrecv. "stopped" is refused here although direction_name() can
// report it, as it is a state and not something to ask for.
webrtc::RtpTransceiverDirection parse_direction(const Json* v) {
  if (!v) return webrtc::RtpTransceiverDirection::kSendRecv;
  if (v->is_string()) {
    const std::string s = v->get<std::string>();
    if (s == "sendrecv") return webrtc::RtpTransceiverDirection::kSendRecv;
    if (s == "sendonly") return webrtc::RtpTransceiverDirection::kSendOnly;
    if (s == "recvonly") return webrtc::RtpTransceiverDirection::kRecvOnly;
    if (s == "inactive") return webrtc::RtpTransceiverDirection::kInactive;
  }
  throw type_error("`direction` must be sendrecv, sendonly, recvonly or inactive");
}

// An unknown kind gives no value instead of throwing, which leaves the choice of error to the
// caller.
std::optional<cricket::MediaType> parse_kind(const std::string& kind) {
  if (kind == "audio") return cricket::MEDIA_TYPE_AUDIO;
  if (kind == "video") return cricket::MEDIA_TYPE_VIDEO;
  return std::nullopt;
}

// Anything other than video is reported as audio, so this is meant for those two media types.
std::string kind_name(cricket::MediaType t) {
  return t == cricket::MEDIA_TYPE_VIDEO ? "video" : "audio";
}

// No description becomes JSON null, so the page can tell it from one with an empty text.
Json description_json(const webrtc::SessionDescriptionInterface* d) {
  if (!d) return nullptr;
  std::string sdp;
  d->ToString(&sdp);
  return {{"type", webrtc::SdpTypeToString(d->GetType())}, {"sdp", sdp}};
}

// Type and size are checked before the text reaches the library's parser, and the BUNDLE groups
// after it, when the sections can be looked up. A returned description has passed all of these.
std::unique_ptr<webrtc::SessionDescriptionInterface> parse_description(const Json& d) {
  if (!d.is_object()) throw type_error("the description must be an object");
  std::string type = text_member(d, "type");
  absl::optional<webrtc::SdpType> t = webrtc::SdpTypeFromString(type);
  if (!t) throw type_error("unknown description type '" + type + "'");
  std::string sdp = optional_text(d, "sdp", "");
  if (sdp.size() > kMaxSdpBytes) throw operation_error("the session description is too large");
  // A rollback carries no content of its own, so it alone may come without SDP.
  if (*t != webrtc::SdpType::kRollback && sdp.empty())
    throw operation_error("Failed to parse SessionDescription: the description is empty");
  webrtc::SdpParseError err;
  auto desc = webrtc::CreateSessionDescription(*t, sdp, &err);
  if (!desc) {
    // The message quotes at most 200 bytes of the line that failed, with control characters shown
    // as question marks, so a huge or odd line can't swamp or break up the error text.
    std::string where = err.line.substr(0, 200);
    for (char& ch : where)
      if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
    // Keeps the message from ending in nothing when the parser names neither a line nor a reason.
    if (where.empty() && err.description.empty()) where = "not valid SDP";
    throw operation_error("Failed to parse SessionDescription. " + where + " " + err.description);
  }
  check_bundles(*desc);
  return desc;
}

// Returns null for an empty candidate line, the usual sign that no more candidates follow, so
// callers must handle null apart from the errors, which are thrown.
std::unique_ptr<webrtc::IceCandidateInterface> parse_candidate(const Json& c) {
  if (!c.is_object()) throw type_error("the candidate must be an object");
  std::string line = optional_text(c, "candidate", "");
  const Json* mid = member(c, "sdpMid");
  const Json* index = member(c, "sdpMLineIndex");
  if (mid && !mid->is_string()) throw type_error("`sdpMid` must be a string");
  // A number written as 1.0 is refused, since it is not stored as an integer. The range is checked
  // before the value is narrowed to int below.
  if (index && (!index->is_number_integer() || index->get<std::int64_t>() < 0 || index->get<std::int64_t>() > 65535))
    throw type_error("`sdpMLineIndex` must be an integer from 0 to 65535");
  // This comes after the type checks but before the demand for a section, so an end mark may leave
  // out both `sdpMid` and `sdpMLineIndex`.
  if (line.empty()) return nullptr;
  if (!mid && !index) throw type_error("Candidate missing values for both sdpMid and sdpMLineIndex");
  if (line.size() > kMaxCandidateBytes || has_control_chars(line))
    throw operation_error("Error processing ICE candidate");
  webrtc::SdpParseError err;
  // One of the two is enough: a missing mid is passed as an empty text and a missing index as 0.
  std::unique_ptr<webrtc::IceCandidateInterface> out(webrtc::CreateIceCandidate(
      mid ? mid->get<std::string>() : "", index ? static_cast<int>(index->get<std::int64_t>()) : 0, line, &err));
  if (!out) throw operation_error("Error processing ICE candidate: " + err.description);
  return out;
}

Json candidate_json(const webrtc::IceCandidateInterface& c) {
  std::string line;
  c.ToString(&line);
  const std::string& t = c.candidate().type();
  // Translates the library's own type names into those of the web API. A type that matches none
  // stays null.
  Json type = nullptr;
  if (t == cricket::LOCAL_PORT_TYPE)
    type = "host";
  else if (t == cricket::STUN_PORT_TYPE)
    type = "srflx";
  else if (t == cricket::PRFLX_PORT_TYPE)
    type = "prflx";
  else if (t == cricket::RELAY_PORT_TYPE)
    type = "relay";
  return {{"candidate", line},
          {"sdpMid", c.sdp_mid()},
          {"sdpMLineIndex", c.sdp_mline_index()},
          {"usernameFragment", c.candidate().username()},
          {"type", type}};
}

// Optional values appear only when they are set, so the page can tell "no limit" from a number.
// apply_send_parameters() reads the encodings and the degradation preference back.
Json send_parameters_json(const webrtc::RtpParameters& p) {
  Json encodings = Json::array();
  for (const auto& e : p.encodings) {
    Json j = {{"active", e.active}};
    if (e.max_bitrate_bps) j["maxBitrate"] = *e.max_bitrate_bps;
    if (e.max_framerate) j["maxFramerate"] = *e.max_framerate;
    if (e.scale_resolution_down_by) j["scaleResolutionDownBy"] = *e.scale_resolution_down_by;
    if (!e.rid.empty()) j["rid"] = e.rid;
    encodings.push_back(std::move(j));
  }
  Json codecs = Json::array();
  for (const auto& c : p.codecs) {
    Json j = {{"payloadType", c.payload_type}, {"mimeType", c.mime_type()}};
    if (c.clock_rate) j["clockRate"] = *c.clock_rate;
    if (c.num_channels) j["channels"] = *c.num_channels;
    if (!c.parameters.empty()) j["sdpFmtpLine"] = fmtp_line(c.parameters);
    codecs.push_back(std::move(j));
  }
  Json extensions = Json::array();
  for (const auto& h : p.header_extensions)
    extensions.push_back({{"uri", h.uri}, {"id", h.id}, {"encrypted", h.encrypt}});
  Json out = {{"transactionId", p.transaction_id},
              {"encodings", std::move(encodings)},
              {"codecs", std::move(codecs)},
              {"headerExtensions", std::move(extensions)},
              {"rtcp", {{"cname", p.rtcp.cname}, {"reducedSize", p.rtcp.reduced_size}}}};
  if (p.degradation_preference)
    if (const char* name = degradation_name(*p.degradation_preference)) out["degradationPreference"] = name;
  return out;
}

// Carries the page's edits into the parameters the library gave out. Only the encodings and the
// degradation preference are read; codecs, header extensions, rids and the transaction id stay as
// they are in `current`.
void apply_send_parameters(const Json& page, webrtc::RtpParameters& current) {
  if (!page.is_object()) throw type_error("the parameters must be an object");
  const Json* encodings = member(page, "encodings");
  if (!encodings || !encodings->is_array()) throw type_error("`encodings` must be a list");
  // Encodings are matched by position, so the counts must agree before the loop indexes the page's
  // list.
  if (encodings->size() != current.encodings.size())
    throw DomError("InvalidModificationError", "the number of encodings cannot change");
  for (std::size_t i = 0; i < current.encodings.size(); ++i) {
    const Json& e = (*encodings)[i];
    if (!e.is_object()) throw type_error("an encoding must be an object");
    auto& out = current.encodings[i];
    // A missing `active` keeps its present value, unlike the three limits below.
    if (const Json* v = member(e, "active")) {
      if (!v->is_boolean()) throw type_error("`active` must be a boolean");
      out.active = v->get<bool>();
    }
    // Cleared first, so leaving the field out removes an earlier limit instead of keeping it. The
    // frame rate and the scale work the same way.
    out.max_bitrate_bps.reset();
    if (const Json* v = member(e, "maxBitrate")) {
      if (!v->is_number()) throw type_error("`maxBitrate` must be a number");
      double bps = v->get<double>();
      // The negated comparison also catches NaN, for which every ordered comparison is false. The
      // upper bound keeps the cast to int defined; a fraction is cut off, so 64000.9 becomes
      // 64000.
      if (!(bps > 0) || bps > INT_MAX) throw DomError("RangeError", "`maxBitrate` is out of range");
      out.max_bitrate_bps = static_cast<int>(bps);
    }
    out.max_framerate.reset();
    if (const Json* v = member(e, "maxFramerate")) {
      if (!v->is_number()) throw type_error("`maxFramerate` must be a number");
      double fps = v->get<double>();
      // Zero is allowed here, unlike for the bitrate.
      if (!(fps >= 0) || fps > 1000) throw DomError("RangeError", "`maxFramerate` is out of range");
      out.max_framerate = fps;
    }
    out.scale_resolution_down_by.reset();
    if (const Json* v = member(e, "scaleResolutionDownBy")) {
      if (!v->is_number()) throw type_error("`scaleResolutionDownBy` must be a number");
      double scale = v->get<double>();
      // A factor of 2 halves width and height. Below 1 would mean enlarging the picture, which is
      // refused.
      if (!(scale >= 1) || scale > 1e6) throw DomError("RangeError", "`scaleResolutionDownBy` must be at least 1");
      out.scale_resolution_down_by = scale;
    }
  }
  current.degradation_preference.reset();
  if (const Json* v = member(page, "degradationPreference")) {
    // A value that is not a text becomes an empty one, matches no name and so ends in the same
    // error as an unknown name.
    std::string name = v->is_string() ? v->get<std::string>() : "";
    if (name == "maintain-framerate")
      current.degradation_preference = webrtc::DegradationPreference::MAINTAIN_FRAMERATE;
    else if (name == "maintain-resolution")
      current.degradation_preference = webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
    else if (name == "balanced")
      current.degradation_preference = webrtc::DegradationPreference::BALANCED;
    else
      throw type_error("unknown degradationPreference");
  }
}

Json capabilities_json(const webrtc::RtpCapabilities& caps) {
  Json codecs = Json::array();
  for (const auto& c : caps.codecs) {
    // A codec without a clock rate is listed with 0, and parse_codec_preferences() uses the same 0
    // when comparing, so an entry taken from here finds its codec again.
    Json j = {{"mimeType", c.mime_type()}, {"clockRate", c.clock_rate.value_or(0)}};
    if (c.num_channels) j["channels"] = *c.num_channels;
    if (!c.parameters.empty()) j["sdpFmtpLine"] = fmtp_line(c.parameters);
    codecs.push_back(std::move(j));
  }
  Json extensions = Json::array();
  for (const auto& h : caps.header_extensions) extensions.push_back({{"uri", h.uri}});
  return {{"codecs", std::move(codecs)}, {"headerExtensions", std::move(extensions)}};
}

// Turns the page's list into the library's own codec records, in the page's order, which is the
// order of preference. An empty list gives an empty result.
std::vector<webrtc::RtpCodecCapability> parse_codec_preferences(const Json& codecs,
                                                                const webrtc::RtpCapabilities& caps) {
  if (!codecs.is_array()) throw type_error("`codecs` must be a list");
  std::vector<webrtc::RtpCodecCapability> out;
  for (const auto& c : codecs) {
    if (!c.is_object()) throw type_error("a codec must be an object");
    std::string mime = text_member(c, "mimeType");
    const Json* clock = member(c, "clockRate");
    if (!clock || !clock->is_number()) throw type_error("a codec needs `clockRate`");
    const Json* channels = member(c, "channels");
    if (channels && !channels->is_number()) throw type_error("`channels` must be a number");
    std::map<std::string, std::string> fmtp = parse_fmtp(optional_text(c, "sdpFmtpLine", ""));
    // The name matches in any case, and the format parameters are compared as maps, so their order
    // doesn't matter. Channels count only if the page names them: a capability without a channel
    // count equals 1, while one with 2 channels doesn't match a requested 1.
    auto match = std::find_if(caps.codecs.begin(), caps.codecs.end(), [&](const webrtc::RtpCodecCapability& cap) {
      return iequals(cap.mime_type(), mime) && cap.clock_rate.value_or(0) == clock->get<double>() &&
             (!channels || cap.num_channels.value_or(1) == channels->get<double>()) && cap.parameters == fmtp;
    });
    if (match == caps.codecs.end())
      throw DomError("InvalidModificationError", "the codec " + mime + " is not among the receiver's capabilities");
    // The library's record is copied, not the page's, so other fields the page may have changed
    // have no effect.
    out.push_back(*match);
  }
  return out;
}

// Reshapes the library's report into the records a browser would give; fields not touched here
// pass through unchanged.
Json browser_stats(const std::string& library_json) {
  // With exceptions turned off, broken text yields a discarded value, which is not an array and so
  // fails the check below.
  Json in = Json::parse(library_json, nullptr, false);
  if (!in.is_array()) throw operation_error("the statistics could not be read");
  Json out = Json::array();
  for (auto& r : in) {
    if (!r.is_object()) continue;
    const std::string type = r.value("type", "");
    // Records of the old statistics model, gone from today's browsers (and their references).
    if (type == "track" || type == "stream") continue;
    r.erase("trackId");
    // Fills in `kind` only where it is missing, so a value from the library is never overwritten.
    // `mediaType` stays beside it.
    if (!r.contains("kind") && r.contains("mediaType")) r["kind"] = r["mediaType"];
    // The library counts microseconds; the page's DOMHighResTimeStamp is milliseconds.
    if (r.contains("timestamp") && r["timestamp"].is_number()) r["timestamp"] = r["timestamp"].get<double>() / 1000.0;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace velmora::calls::rtc
