/* The feedback library: events collected in a local store and sent in batches over TLS to
 * the maker's feedback service, directly or through an HTTP proxy's CONNECT tunnel.
 *
 * A plain C surface. Callers set the library up once (feedback_setup_ssl, or the threads
 * variant), configure it step by step (server, certificates, store, serial number, product
 * id, options), log events and transmit them, or let the auto-transmit thread do it, and shut
 * it down again. Every call that reports a status returns one of the frc_ codes below;
 * feedback_ret_to_str gives its text. Every such call returns frc_NOT_INITIALIZED before
 * set-up and after shut-down. */
#ifndef PTX_REPUTATION_LIBFEEDBACK_FEEDBACK_H
#define PTX_REPUTATION_LIBFEEDBACK_FEEDBACK_H

#ifdef __cplusplus
extern "C" {
#endif

enum feedback_result_code {
  frc_OK = 0,
  frc_NO_STORAGE_SET = 1,
  frc_NO_CERT_SET = 2,
  frc_NO_SERIAL_SET = 3,
  frc_SSL_SETUP = 4,
  frc_SSL_CONNECT = 5,
  frc_SOCKET_CREATE = 6,
  frc_OUT_OF_MEMORY = 7,
  frc_FILE_CREATE = 8,
  frc_FILE_WRITE = 9,
  frc_FILE_READ = 10,
  frc_FILE_NOT_FOUND = 11,
  frc_NETWORK_CONNECT = 12,
  frc_NETWORK_WRITE = 13,
  frc_NETWORK_READ = 14,
  frc_BAD_ARG = 15,
  frc_NO_PENDING_EVENTS = 16,
  frc_OVER_MAX_SIZE = 17,
  frc_TIMEOUT = 18,
  frc_GENERIC_ERROR = 19,
  frc_TOO_SOON = 20,
  frc_ALREADY_SET = 21,
  frc_NOT_INITIALIZED = 22,
  frc_BIO_FAIL = 23,
  frc_NO_PROD_ID_SET = 24
};

/* The text of a result code ("frc_OK", ...; "Unknown libfeedback error!" for any other). */
const char* feedback_ret_to_str(int code);

/* Set-up and shut-down. The threads variant also installs the TLS library's lock unit. */
int feedback_setup_ssl(void);
int feedback_setup_ssl_threads(void);
int feedback_shutdown_ssl(void);
int feedback_shutdown_ssl_threads(void);

/* The feedback server: a host name or IPv4 address, resolved at once; the certificate the
 * server presents must be issued for that name. Port 1 to 65,535. */
int feedback_set_server(const char* host, int port);
/* An HTTP proxy (numeric IPv4 text and port) to reach the server through. */
int feedback_use_proxy(const char* address, int port);
/* Proxy credentials; scheme 0 (Basic) is the only one. */
int feedback_proxy_auth(int scheme, const char* user, int user_length, const char* password, int password_length);
/* The client certificate, its private key (both PEM) and the CA file that the server's
 * certificate must chain to. */
int feedback_set_certs(const char* certificate_file, const char* key_file, const char* ca_file);

/* The store, set once: two memory buffers of the given size, or two files named by the path
 * followed by ".1" and ".2", each holding at most the given number of bytes. */
int feedback_setopt_mem_store(unsigned int bytes_per_buffer);
int feedback_setopt_file_store(const char* path, int path_length, unsigned int max_bytes_per_file);
/* The serial number and product id carried in every record, each set once. */
int feedback_setopt_serial_number(const char* serial, int length);
int feedback_setopt_product_id(const char* product_id, int length);
/* Logging of resolver answers on (non-zero) or off. */
int feedback_setopt_log_dns(int flag);

/* Stores one event: its type, its data (required) and optional extra data. */
int feedback_log_event(unsigned char type, const void* data, int data_length, const void* extra, int extra_length);
/* 1 when an event or a batch waits to be sent, 0 when none, -1 without a store. */
int feedback_pending(void);
/* Sends what waits, over one connection; a time-out in milliseconds, 0 for none. */
int feedback_transmit(unsigned int timeout_ms);

/* Timed sending by the auto-transmit thread (1 hourly, 2 daily, anything else off) and
 * sending once the store holds a number of bytes (0 off). The first of the two starts the
 * thread. */
int feedback_set_autotransmit_interval(int code);
int feedback_set_autotransmit_size(unsigned int bytes);

/* Drop-in wrappers of the system resolver. While DNS logging is on, each answer they return
 * is stored as an event (getaddrinfo: type 18, gethostbyname: type 19; the data is the name
 * asked for, the extra data a "TLV01" payload of at most 2,048 bytes). The resolver's own
 * result comes back unchanged; the gethostbyname entry belongs to the calling thread. */
struct ADDRINFOA;
struct hostent;
int feedback_getaddrinfo(const char* node, const char* service, const struct ADDRINFOA* hints, struct ADDRINFOA** result);
void feedback_freeaddrinfo(struct ADDRINFOA* list);
struct hostent* feedback_gethostbyname(const char* name);

/* The whois answer of a domain, from the server of its top-level domain (one referral
 * followed), cached for 10,000 domains. A cache hit answers at once; a network lookup runs at
 * most once per interval (10 seconds until feedback_whois_set_frequency) and stores each fresh
 * answer as an event of type 20. The answer is cut to buffer_size - 1 characters and
 * terminated: frc_OK, frc_TOO_SOON, frc_TIMEOUT (time-out in milliseconds, 0 for none),
 * frc_GENERIC_ERROR (no answer, or "No match for"), frc_BAD_ARG. */
int feedback_lookup_whois(const char* domain, unsigned int timeout_ms, char* buffer, unsigned int buffer_size,
                          unsigned int* answer_length);
void feedback_whois_set_frequency(unsigned int seconds);

#ifdef __cplusplus
}
#endif

#endif /* PTX_REPUTATION_LIBFEEDBACK_FEEDBACK_H */
