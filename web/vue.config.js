// The page is served from the program's own loopback server, so every asset
// path stays relative and the build emits classic deferred scripts.
module.exports = {
  publicPath: './',
  productionSourceMap: true,
  lintOnSave: false,
  configureWebpack: {
    performance: { hints: false },
    // Element's single-file components trigger a harmless re-export warning.
    ignoreWarnings: [/export 'default' \(imported as 'style0'\)/],
  },
};
