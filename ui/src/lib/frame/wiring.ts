// The feature ports the frame runs with. Each feature replaces its own entry when it lands.
import { absentPorts, type FramePorts } from './ports';

export const framePorts: FramePorts = absentPorts();
