// The REST core (sign-in, renewal, sign-out, profile, version check) and its account store.
export { register } from '../rest/index.mjs';
