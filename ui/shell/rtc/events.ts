// The peer connection's event records: descriptions, candidates and the track event.
import type { IceCandidateInfo } from './records';
import type { NativeMediaStream, NativeMediaStreamTrack } from './tracks';
import type { NativeRtpReceiver, NativeRtpTransceiver } from './transceivers';

export class NativeSessionDescription {
  constructor(
    readonly type: RTCSdpType,
    readonly sdp: string,
  ) {}

  toJSON(): RTCSessionDescriptionInit {
    return { type: this.type, sdp: this.sdp };
  }
}

export class NativeIceCandidate {
  readonly candidate: string;
  readonly sdpMid: string | null;
  readonly sdpMLineIndex: number | null;
  readonly usernameFragment: string | null;
  readonly type: RTCIceCandidateType | null;

  constructor(c: IceCandidateInfo) {
    this.candidate = c.candidate;
    this.sdpMid = c.sdpMid;
    this.sdpMLineIndex = c.sdpMLineIndex;
    this.usernameFragment = c.usernameFragment;
    this.type = c.type;
  }

  toJSON(): RTCIceCandidateInit {
    return {
      candidate: this.candidate,
      sdpMid: this.sdpMid,
      sdpMLineIndex: this.sdpMLineIndex,
      usernameFragment: this.usernameFragment,
    };
  }
}

/** `icecandidate`: a gathered candidate, or null once gathering is complete. */
export class NativeIceCandidateEvent extends Event {
  readonly url = null;

  constructor(readonly candidate: NativeIceCandidate | null) {
    super('icecandidate');
  }
}

export class NativeTrackEvent extends Event {
  constructor(
    readonly track: NativeMediaStreamTrack,
    readonly streams: readonly NativeMediaStream[],
    readonly receiver: NativeRtpReceiver,
    readonly transceiver: NativeRtpTransceiver,
  ) {
    super('track');
  }
}
