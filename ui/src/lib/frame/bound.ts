// The ports the frame runs with, as the wiring hands them over; the wiring imports the focus
// port, so neither it nor the focus components can import the wiring.
import type { FramePorts } from '$lib/frame/ports';

let bound: FramePorts | null = null;

export function bindFramePorts(ports: FramePorts): void {
  bound = ports;
}

export function boundPorts(): FramePorts {
  if (!bound) throw new Error('focus port used before the frame was wired');
  return bound;
}
