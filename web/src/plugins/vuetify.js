// Vuetify with default options. The page uses only the overlay and the
// circular progress indicator, so only those two components are registered;
// their styles come from Vuetify's prebuilt style sheet (see main.js).
import Vue from 'vue';
import Vuetify from 'vuetify/lib/framework';
import { VOverlay } from 'vuetify/lib/components/VOverlay';
import { VProgressCircular } from 'vuetify/lib/components/VProgressCircular';

export function createVuetify() {
  Vue.use(Vuetify, { components: { VOverlay, VProgressCircular } });
  return new Vuetify({});
}
