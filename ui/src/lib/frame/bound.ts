// The ports the frame runs with, as the wiring hands them over; the wiring imports every feature's
// port, so neither the ports nor the components they host can import the wiring.
import type { FramePorts } from '$lib/frame/ports';

let bound: FramePorts | null = null;

export function bindFramePorts(ports: FramePorts): void {
  bound = ports;
}

export function boundPorts(): FramePorts {
  if (!bound) throw new Error('focus port used before the frame was wired');
  return bound;
}
