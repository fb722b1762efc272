// Installs the whole Element kit. Its built-in texts are looked up through
// `translate`, so they follow the page's chosen language; the hook is only
// called when a component renders, by which time the translation plug-in
// exists.
import Vue from 'vue';
import ElementUI from 'element-ui';

export function installElement(translate) {
  Vue.use(ElementUI, { i18n: translate });
}
