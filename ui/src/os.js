import { osType } from './bridge.js';

const NAMES = new Map([
  ['macos', 'Mac'],
  ['windows', 'Windows'],
  ['linux', 'Linux'],
]);

export const osDisplayName = (type) => NAMES.get(type) ?? type;
export const currentOsName = () => osDisplayName(osType());
