import Vue from 'vue';
import ElementUI from 'element-ui';
import 'vuetify/dist/vuetify.min.css';
import 'element-ui/lib/theme-chalk/index.css';
import App from './App.vue';

Vue.use(ElementUI);
Vue.config.productionTip = false;

window.miner_app = new Vue({
  render: (h) => h(App),
}).$mount('#app');
