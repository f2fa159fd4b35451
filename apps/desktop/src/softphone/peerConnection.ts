// One slot: the peer connection of the call whose audio is attached, for the diagnostics panel.
let current: RTCPeerConnection | null = null;

export function setCurrentPeerConnection(connection: RTCPeerConnection | null): void {
  current = connection;
}

export function getCurrentPeerConnection(): RTCPeerConnection | null {
  return current;
}
