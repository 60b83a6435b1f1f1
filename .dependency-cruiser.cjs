// The front end's layers, lowest first: a module imports only from its own layer's folders or
// from the layers below it, and no modules import each other in a circle. Tests, fixtures and
// fakes stand outside the layers. `./x test` runs this with the lint step.
const LAYERS = [
  ['shell', 'generated'], // the bridge to the native side; generated tables and sounds
  ['prefs'], // the client settings every window shares
  ['resources'], // texts, theme, presenters, shared components
  ['app'], // application services: windows, version, notification rules, updates, platform
  ['net'], // REST client, session, hosts
  ['realtime'], // the socket and its glue
  ['store'], // the main store's core: state, deps, core slices
  ['calls', 'media', 'auth'], // features with their own store slices
  ['chat'], // the conversations, which show calls and media
  ['settings'], // the settings window
  ['windows'], // the main window's frame, views, store composition and every window's start
];

const TEST_ONLY = [
  '\\.test\\.tsx?$',
  '\\.fixture\\.ts$',
  '/testing(/|\\.ts$)',
  '/fixtures/',
  '/fakes?\\.ts$',
  '/fake[A-Z][^/]*\\.ts$',
  '/testI18n\\.ts$',
].join('|');

const folders = (layers) => layers.flat().join('|');

const layerRules = LAYERS.slice(0, -1).map((layer, i) => ({
  name: `layer-${layer.join('-')}`,
  severity: 'error',
  comment: `ui/${layer.join(', ui/')} may import only from its own layer and below, not from ${LAYERS.slice(i + 1)
    .flat()
    .map((f) => `ui/${f}`)
    .join(', ')}`,
  from: { path: `^ui/(${folders([layer])})/` },
  to: { path: `^ui/(${folders(LAYERS.slice(i + 1))})/` },
}));

module.exports = {
  forbidden: [
    ...layerRules,
    {
      name: 'no-circular',
      severity: 'error',
      comment: 'modules of the front end import each other in a circle',
      from: { path: '^ui/' },
      to: { circular: true },
    },
    {
      name: 'entry-only',
      severity: 'error',
      comment: 'ui/main.tsx is the page entry: nothing imports it',
      from: {},
      to: { path: '^ui/main\\.tsx$' },
    },
  ],
  options: {
    includeOnly: '^ui/',
    exclude: { path: TEST_ONLY },
    tsConfig: { fileName: 'tsconfig.json' },
    tsPreCompilationDeps: true,
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] },
    reporterOptions: { text: { highlightFocused: true } },
  },
};
