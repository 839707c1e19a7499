#!/usr/bin/env bash
# A private PulseAudio server with a virtual microphone ("vmic", fed through the sink "micsink")
# and a virtual speaker ("spk"). Source this file, then call start_private_pulse.
start_private_pulse() {
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  command -v pulseaudio >/dev/null || { echo "pulseaudio missing: audio tests will skip" >&2; return 0; }
  pulseaudio -n -D --exit-idle-time=-1 --disallow-exit --log-target="file:$XDG_RUNTIME_DIR/pa.log" \
    -L "module-native-protocol-unix auth-anonymous=1" \
    -L "module-null-sink sink_name=spk rate=48000 sink_properties=device.description=VirtualSpeaker" \
    -L "module-null-sink sink_name=micsink rate=48000 sink_properties=device.description=MicFeed" \
    -L "module-remap-source source_name=vmic master=micsink.monitor source_properties=device.description=VirtualMic" \
    -L "module-null-source source_name=silence rate=48000" \
    -L "module-loopback source=silence sink=micsink latency_msec=20 sink_dont_move=true source_dont_move=true" \
    -L "module-loopback source=silence sink=spk latency_msec=20 sink_dont_move=true source_dont_move=true" \
    || { echo "pulseaudio failed to start" >&2; return 0; }
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink spk
  pactl set-default-source vmic
  for s in micsink spk; do pactl suspend-sink "$s" 1; pactl suspend-sink "$s" 0; done
  export TAVRIK_TEST_PULSE=1
}
stop_private_pulse() {
  [[ -n "${TAVRIK_TEST_PULSE:-}" ]] && pulseaudio --kill 2>/dev/null || true
}
