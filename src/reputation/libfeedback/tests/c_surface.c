/* The feedback library's surface called from C. */
#include <stddef.h>

#include "reputation/libfeedback/feedback.h"

/* How many of the status calls answer frc_NOT_INITIALIZED while the library is not set up
 * (every one of the 14). */
int feedback_c_surface_not_initialized_calls(void) {
  static const char data[] = "event";
  int count = 0;
  count += feedback_set_server("localhost", 443) == frc_NOT_INITIALIZED;
  count += feedback_use_proxy("127.0.0.1", 8080) == frc_NOT_INITIALIZED;
  count += feedback_proxy_auth(0, "user", 4, "password", 8) == frc_NOT_INITIALIZED;
  count += feedback_set_certs("a.crt", "a.key", "ca.crt") == frc_NOT_INITIALIZED;
  count += feedback_setopt_mem_store(1024) == frc_NOT_INITIALIZED;
  count += feedback_setopt_file_store("store", 5, 1024) == frc_NOT_INITIALIZED;
  count += feedback_setopt_serial_number("SN1", 3) == frc_NOT_INITIALIZED;
  count += feedback_setopt_product_id("PRODU", 5) == frc_NOT_INITIALIZED;
  count += feedback_setopt_log_dns(1) == frc_NOT_INITIALIZED;
  count += feedback_log_event(7, data, 5, NULL, 0) == frc_NOT_INITIALIZED;
  count += feedback_pending() == frc_NOT_INITIALIZED;
  count += feedback_transmit(0) == frc_NOT_INITIALIZED;
  count += feedback_set_autotransmit_interval(1) == frc_NOT_INITIALIZED;
  count += feedback_set_autotransmit_size(1024) == frc_NOT_INITIALIZED;
  return count;
}
