// Touch mode: the core says whether this desktop is worked with a finger (its seat has a touch
// screen, or VORNHUB_TOUCH says so); the page then marks its root, and styles/touch.css sizes
// every control for a finger.
import { shared } from './bridge.js';

export const isTouch = () => shared()?.touch === true;

export function applyTouchMode(doc = document) {
  doc.documentElement.classList.toggle('touch', isTouch());
}
