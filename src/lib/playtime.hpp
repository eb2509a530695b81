// Playtime reporting: sends the seconds waiting in each installed record's
// pendingPlaytime to the store and subtracts what the store accepted.
// Reports of one run go out one after another; the installed lock is held
// only to collect and to adjust one record, never across a request.
#pragma once

#include "api/http.hpp"
#include "lib/app.hpp"
#include "store/store.hpp"

namespace quilmor::lib {

// One report run, on the calling thread. Does nothing while signed out.
void sync_playtime(store::Store& store, const api::HttpOptions& options);

// Starts a report run on the task runtime and returns at once. Runs never
// overlap: a request made while a run is under way makes one more run follow
// it (however many requests came), so seconds added meanwhile are reported
// once and none twice. Called after start-up and after each game ends; safe
// from any thread.
void start_playtime_sync(App& app);

// Blocks until no report run is under way or queued for this application
// (for front ends that are about to exit).
void wait_playtime_sync_idle(App& app);

}  // namespace quilmor::lib
