// Helpers shared by the server and its route modules.
export function hostOf(req) {
  return String(req.headers[':authority'] ?? req.headers.host ?? '');
}
