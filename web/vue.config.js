// The page is served from the program's own loopback server, so every asset
// path stays relative and the build emits classic deferred scripts.
const webpack = require('webpack');

module.exports = {
  publicPath: './',
  productionSourceMap: true,
  lintOnSave: false,
  configureWebpack: {
    performance: { hints: false },
    // Element's single-file components trigger a harmless re-export warning.
    ignoreWarnings: [/export 'default' \(imported as 'style0'\)/],
    plugins: [
      // Vuetify's component modules import their Sass sources. The page takes
      // Vuetify's styles from its prebuilt style sheet instead, so those
      // imports become empty modules and no Sass compiler is needed.
      new webpack.NormalModuleReplacementPlugin(/\.sass$/, (resource) => {
        if (/[\\/]node_modules[\\/]vuetify[\\/]/.test(resource.context)) {
          resource.request = 'data:text/javascript,';
        }
      }),
    ],
  },
};
