// The channel's records (README.md) in and out of the library's types: configurations,
// descriptions, candidates, send parameters, codecs, statistics and the library's errors. Input
// is checked here, before anything reaches the library: a failed library check aborts the process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "api/rtp_parameters.h"
#include "api/rtp_transceiver_direction.h"
#include "calls/rtc/errors.h"

namespace velmora::calls::rtc {

using Json = nlohmann::json;

// Reading arguments: a member that is absent or null is "not given".
const Json* member(const Json& obj, const char* key);
std::string text_member(const Json& obj, const char* key);                // required string, else TypeError
std::vector<std::string> texts_member(const Json& obj, const char* key);  // optional list of strings
// A constraint set's `deviceId`: a text or a list of texts (ideal), or {exact, ideal} of those.
void device_ids(const Json& constraints, std::vector<std::string>& exact, std::vector<std::string>& ideal);

DomError from_rtc_error(const webrtc::RTCError& e);

// The W3C RTCConfiguration (missing members take the W3C defaults) over the library's base one.
webrtc::PeerConnectionInterface::RTCConfiguration parse_configuration(
    const Json& config, webrtc::PeerConnectionInterface::RTCConfiguration base);

std::string direction_name(webrtc::RtpTransceiverDirection d);
webrtc::RtpTransceiverDirection parse_direction(const Json* v);  // absent: sendrecv
std::optional<cricket::MediaType> parse_kind(const std::string& kind);
std::string kind_name(cricket::MediaType t);

Json description_json(const webrtc::SessionDescriptionInterface* d);
// {type, sdp}; throws TypeError for a bad type and OperationError for SDP the parser refuses.
std::unique_ptr<webrtc::SessionDescriptionInterface> parse_description(const Json& d);

// Null for the end of candidates (an empty candidate string).
std::unique_ptr<webrtc::IceCandidateInterface> parse_candidate(const Json& c);
Json candidate_json(const webrtc::IceCandidateInterface& c);

Json send_parameters_json(const webrtc::RtpParameters& p);
// Applies what the page may change (encodings' active, maxBitrate, maxFramerate,
// scaleResolutionDownBy; degradationPreference) onto the sender's current parameters.
void apply_send_parameters(const Json& page, webrtc::RtpParameters& current);

Json capabilities_json(const webrtc::RtpCapabilities& caps);
// The page's codec list as the receiver's capabilities it names; InvalidModificationError for one
// that is not among them.
std::vector<webrtc::RtpCodecCapability> parse_codec_preferences(const Json& codecs,
                                                                const webrtc::RtpCapabilities& caps);

// The library's statistics JSON as today's browsers give it (see records.cpp).
Json browser_stats(const std::string& library_json);

}  // namespace velmora::calls::rtc
