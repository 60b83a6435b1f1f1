// The conversion lives with the realtime glue, which needs it for the catch-up pages; the store's
// modules keep importing it from here.
export { toMessageRecord } from '../../realtime/messageRecord';
