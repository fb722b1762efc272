# The loopback blocks each test file holds (see tests/README.md): no two
# overlap, and the configure step checks that each file uses addresses of
# its own blocks only. Pick a new block from the gaps between these.

norvyn_loopback_blocks(scripts/test-windows.sh 127.126.0.0/24)
norvyn_loopback_blocks(src/app/batch_upgrade_test.cpp 127.30.3.0/24 127.70.2.0/24)
norvyn_loopback_blocks(src/app/handler_failure_test.cpp 127.75.1.0/24 127.75.2.0/24)
norvyn_loopback_blocks(src/scan/probe_test.cpp 127.90.0.0/16)
norvyn_loopback_blocks(src/app/refresh_test.cpp
  127.30.1.0/24 127.30.2.0/24 127.30.4.0/24 127.30.5.0/24 127.30.6.0/24 127.30.7.0/24
  127.30.10.0/24
  127.70.1.0/24 127.75.3.0/24)
norvyn_loopback_blocks(src/cli/main_test.cpp 127.96.0.0/16 NAMESPACE 127.99.3.0/24)
norvyn_loopback_blocks(src/cli/parallel_upgrade_test.cpp 127.94.0.0/16)
norvyn_loopback_blocks(src/cli/rollout_test.cpp 127.98.0.0/16)
norvyn_loopback_blocks(src/cli/scan_test.cpp 127.93.0.0/24)
norvyn_loopback_blocks(src/cli/verification_test.cpp 127.95.0.0/16)
norvyn_loopback_blocks(src/miner/connection_check_test.cpp 127.97.0.0/24)
norvyn_loopback_blocks(src/miner/http_test.cpp 127.10.1.0/24 127.10.5.0/24 127.91.0.0/24)
norvyn_loopback_blocks(src/miner/proxy_rules_test.cpp 127.88.0.0/24)
norvyn_loopback_blocks(src/miner/queries_test.cpp 127.10.2.0/24)
norvyn_loopback_blocks(src/miner/upgrade_test.cpp
  127.10.3.0/24 127.70.3.0/24 127.91.1.0/24 127.91.2.0/24)
norvyn_loopback_blocks(src/miner/upgrade_course_test.cpp 127.10.6.0/24)
norvyn_loopback_blocks(tests/browser/browser_gone.test.mjs 127.40.7.0/24 127.40.8.0/24)
norvyn_loopback_blocks(tests/browser/miner_table.test.mjs 127.150.0.0/16)
norvyn_loopback_blocks(tests/browser/operations.test.mjs 127.40.1.0/24)
norvyn_loopback_blocks(tests/browser/robustness.test.mjs
  127.75.10.0/24 127.75.11.0/24 127.75.12.0/24)
norvyn_loopback_blocks(tests/browser/saved_ranges.test.mjs 127.41.0.0/16)
norvyn_loopback_blocks(tests/browser/segment.test.mjs NAMESPACE 127.77.0.0/16)
norvyn_loopback_blocks(tests/browser/upgrade_outcomes.test.mjs 127.42.1.0/24)
norvyn_loopback_blocks(tests/browser/window_close.test.mjs 127.40.2.0/24)
norvyn_loopback_blocks(tests/fake_miner/challenge_test.cpp 127.89.0.0/24)
norvyn_loopback_blocks(tests/fake_miner/config_test.cpp 127.70.9.0/24)
norvyn_loopback_blocks(tests/fake_miner/reboot_test.cpp 127.92.0.0/16)
norvyn_loopback_blocks(tests/fake_miner/standalone_test.cpp 127.10.4.0/24)
norvyn_loopback_blocks(tests/integration/fault_miners_test.cpp 127.50.0.0/16)
norvyn_loopback_blocks(tests/integration/lighttpd_test.cpp 127.10.200.0/24)
# The segment fixture's own namespaces (tests/support/segment.hpp).
norvyn_loopback_blocks(tests/integration/segment_test.cpp
  NAMESPACE 127.77.0.0/16 127.78.0.0/16 127.79.0.0/16 127.80.0.0/16 127.81.0.0/16)
norvyn_loopback_blocks(tests/integration/silent_addresses_test.cpp NAMESPACE 127.99.0.0/22)
norvyn_loopback_blocks(tests/windows/windows_log.test.mjs 127.178.0.0/24)
norvyn_loopback_blocks(tests/windows/windows_window.test.mjs 127.170.0.0/24)

file(GLOB _norvyn_address_users CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*/*_test.cpp ${PROJECT_SOURCE_DIR}/tests/*/*_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/*/*.test.mjs ${PROJECT_SOURCE_DIR}/scripts/test*.sh)
norvyn_check_loopback_uses(${_norvyn_address_users})
