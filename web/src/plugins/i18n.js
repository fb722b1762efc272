// The page's message catalogue. Every text the operator sees comes from here,
// also the texts that native code shows: it names a key and the page looks it
// up as 'message.<key>' in the language chosen at that moment. Element's own
// language packs sit beside the page's table, so the kit's built-in texts
// (the empty-table text, for one) follow the same switch.
import Vue from 'vue';
import VueI18n from 'vue-i18n';
import elementEn from 'element-ui/lib/locale/lang/en';
import elementZhCN from 'element-ui/lib/locale/lang/zh-CN';

const enTexts = {
  batch_upgrade_tool: 'Batch Upgrade Tool',
  input_ip_addr: 'Start IP address',
  input_ip_addr1: 'End IP address',
  add: 'Add',
  scan_miner: 'Scan miner',
  batch_upgrade: 'Batch upgrade',
  save_conf: 'save conf',
  user_ip_cat: 'User IP Suffix',
  miner_type: 'Miner Type',
  miner_version: 'Firmware Version',
  support_protect: 'Support Protect',
  protect_switch: 'Protect Enable',
  tips: 'Tips',
  cancel: 'Cancel',
  confirm: 'Confirm',
  please_select_firmware_file: 'Click to select firmware file',
  firmware_name: 'Firmware name',
  ip_addr_format_err: 'IP address format error!',
  ip_addr_same_err: 'IP address range already exists!',
  s_miner_first: 'Please select the mining machine that needs to be upgraded',
  add_ip: 'Please add an IP address range',
  wait_scan: 'Please wait for the scanning results',
  scan_miner_num: 'Detected number of mining machines: ',
  scan_over: 'Refresh completed, please select the mining machine that needs to be upgraded',
  put_firmware: 'Please place the firmware that needs to be upgraded in the same level folder of the program',
  wait_upgrade: 'Please wait for the upgrade of the mining machine to be completed',
  upgrade_success: 'Upgrade successful',
  upgrade_fail: 'Upgrade failed',
  upgrade_completed: 'Upgrade completed',
  firmware_type_err: 'There is an issue with the firmware, please check',
  upgrade_result: 'Upgrade',
  upgrade_waiting: 'waiting',
  upgrade_uploading: 'uploading',
  upgrade_upgraded: 'upgraded',
  upgrade_failed: 'failed',
  select_failed: 'Select the {n} failed',
  run_log: 'Log of this run:',
};

const zhTexts = {
  batch_upgrade_tool: '批量升级工具',
  input_ip_addr: '开始IP地址',
  input_ip_addr1: '结束IP地址',
  add: '添加',
  scan_miner: '扫描矿机',
  batch_upgrade: '批量升级',
  save_conf: '保留配置',
  user_ip_cat: '矿工IP后缀',
  miner_type: '型号',
  miner_version: '版本号',
  support_protect: '支持保护',
  protect_switch: '保护开启',
  tips: '提示',
  cancel: '取消',
  confirm: '确定',
  please_select_firmware_file: '请点击选择固件文件',
  firmware_name: '固件名称',
  ip_addr_format_err: 'IP地址格式错误!',
  ip_addr_same_err: 'IP地址段已经存在!',
  s_miner_first: '请勾选需要升级的矿机',
  add_ip: '请添加IP地址段',
  wait_scan: '请等待扫描结果',
  scan_miner_num: '检测到矿机数量: ',
  scan_over: '矿机刷新完毕，请勾选需要升级的矿机',
  put_firmware: '请在程序同级文件夹中放入需要升级的固件',
  wait_upgrade: '请等待矿机升级完成',
  upgrade_success: '升级成功',
  upgrade_fail: '升级失败',
  upgrade_completed: '批量升级完成',
  firmware_type_err: '固件存在问题，请检查',
  upgrade_result: '升级结果',
  upgrade_waiting: '等待中',
  upgrade_uploading: '上传中',
  upgrade_upgraded: '已升级',
  upgrade_failed: '失败',
  select_failed: '选中失败的 {n} 台',
  run_log: '本次运行的日志：',
};

export const messages = {
  en: { ...elementEn, message: enTexts },
  zh: { ...elementZhCN, message: zhTexts },
};

// Installs the translation plug-in and returns its instance. The page opens
// in Chinese; App switches the language afterwards.
export function createI18n() {
  Vue.use(VueI18n);
  return new VueI18n({ locale: 'zh', messages });
}
