// Start-up: installs the component kit, the translation plug-in and the
// overlay kit in that order, creates the root object and publishes it as
// window.miner_app, through which native code reaches the upgrade view.
import Vue from 'vue';
// Vuetify's sheet comes first: its reset would otherwise override Element's
// button colours.
import 'vuetify/dist/vuetify.min.css';
import 'element-ui/lib/theme-chalk/index.css';
import App from './App.vue';
import { installElement } from './plugins/element';
import { createI18n } from './plugins/i18n';
import { createVuetify } from './plugins/vuetify';

Vue.config.productionTip = false;

let i18n = null;
installElement((key, value) => i18n.t(key, value));
i18n = createI18n();
const vuetify = createVuetify();

window.miner_app = new Vue({
  i18n,
  vuetify,
  render: (h) => h(App),
}).$mount('#app');
