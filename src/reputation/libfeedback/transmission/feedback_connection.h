// The connection of a transmission: TCP to the server, or to the proxy and through its
// CONNECT tunnel, then the TLS handshake with the check of the server's certificate.
#pragma once

#include "reputation/libfeedback/feedback_state.h"

namespace feedback {

// Opens the state's connection (network lock held), closing an open one first: frc_OK,
// frc_NO_CERT_SET, frc_SSL_SETUP, frc_NO_SERIAL_SET, frc_NO_PROD_ID_SET, frc_NO_STORAGE_SET,
// frc_OUT_OF_MEMORY, frc_NETWORK_CONNECT, frc_NETWORK_WRITE, frc_NETWORK_READ, frc_BAD_ARG,
// frc_SSL_CONNECT or frc_TIMEOUT (the deadline passed, or shut-down began). A failure leaves
// no socket open.
int OpenConnection(State& state, const Deadline& deadline, Waiter& waiter);

// Closes the state's connection when one is open (network lock held): the TLS close, then the
// socket. With a waiter the close waits until the server has read everything and closed its
// side too, at most until the deadline or for a grace period, whichever ends first.
void CloseConnection(State& state, Waiter* waiter = nullptr, const Deadline& deadline = {});

}  // namespace feedback
