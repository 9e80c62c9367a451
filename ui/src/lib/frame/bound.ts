// The ports the window runs with, as its composition hands them over: the wiring in the main
// window, `lib/app/quick-access.ts` in the popup. The wiring imports every feature's port, so
// neither the ports nor the components they host can import it.
import type { FramePorts } from '$lib/frame/ports';

let bound: FramePorts | null = null;

export function bindFramePorts(ports: FramePorts): void {
  bound = ports;
}

export function boundPorts(): FramePorts {
  if (!bound) throw new Error('focus port used before the frame was wired');
  return bound;
}
