// The auto-focus plug-in's side of the lens link: starting and stopping the
// lens-control task, sending it the lens tuning, the statistics time stamp,
// and taking a move answer into the context.
#pragma once
#include <stdint.h>

#include "affw_context.h"

extern "C" {

// The longest wait for an answer of the lens-control task to initialise,
// configure and exit, in milliseconds of board time.
#define AFFW_HLLC_ANSWER_WAIT_MS 2000u
// The longest camera name: the mailbox names "/tmp/3afw_mbox_" + name +
// "_0/mq_hllc_out" fill their 64-character buffers.
#define AFFW_HLLC_CAMERA_NAME_MAX 34u

// Opens both mailboxes, starts the task and initialises it; 0, or 1 at the
// first failure (what was started is stopped again).
int32_t affw_init_hllc(AffwContext* context);
// Stops the task and releases everything; the number of failed steps.
int32_t affw_deinit_hllc(AffwContext* context);
// Sends the lens tuning record as the configuration; the number of
// failures (0: accepted), 1 for more than 64 test steps or 32 driver
// tuning words (nothing sent).
int32_t affw_config_hllc(AffwContext* context);
// Sends the context's H3A time stamp (no answer follows).
void affw_h3a_time_send(AffwContext* context);
// Takes a move answer's start time, end time and position into the context.
int32_t affw_parse_hllc_message(AffwContext* context, const Cam3AThreadMsg* message);

extern uint32_t affw_hllc_trace;

}  // extern "C"
