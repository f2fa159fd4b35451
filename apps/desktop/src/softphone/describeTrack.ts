// One-line description of a media track for the log and the diagnostics panel.
export function describeTrack(track: MediaStreamTrack | null | undefined): string {
  if (!track) return "—";
  return `${track.kind} id=${track.id.slice(0, 8)}… enabled=${track.enabled} muted=${track.muted} ready=${track.readyState}`;
}
