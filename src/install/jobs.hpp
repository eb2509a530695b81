// Install jobs: the table of running jobs (slug to control flag), the three
// commands' bodies, and the task that runs one job and reports its end.
// Every function may be called from any thread; the table's lock is held
// only to look up, insert, store a flag or remove.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "install/context.hpp"
#include "os/result.hpp"

namespace quilmor::install {

class Jobs {
  public:
    using Flag = std::shared_ptr<ControlFlag>;

    // Registers a job for `slug` unless one is running with flag 0; an entry
    // whose job was asked to pause or cancel is replaced. Returns the new
    // job's flag, or none when a job already runs.
    Flag begin(const std::string& slug);
    // Stores the request in the flag of slug's job; false when there is none.
    bool request(const std::string& slug, Control control);
    // Removes slug's entry, but only while it still holds `flag`: a job that
    // was replaced must not remove its successor.
    void end(const std::string& slug, const Flag& flag);
    // The flag value of slug's job, for the commands and tests.
    std::optional<Control> state(const std::string& slug) const;

    // Only one task at a time works on a slug's files. A job that replaced a
    // stopping one waits here until the old task has let go of the partial
    // file; the wait releases the table lock.
    class Lane {
      public:
        Lane(Jobs& jobs, std::string slug);
        ~Lane();
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;

      private:
        Jobs& m_jobs;
        std::string m_slug;
    };

  private:
    mutable std::mutex m_lock;
    std::map<std::string, Flag> m_jobs;
    std::condition_variable m_lane_free;
    std::set<std::string> m_busy;
};

// The `install` command: registers the job, sends "queued" and starts its
// task on the worker pool; returns at once. Nothing happens when a job for
// the slug is already running.
void install(Jobs& jobs, const InstallContext& ctx, const std::string& slug, const nlohmann::ordered_json& meta,
             const BuildChoice& choice = {});
// The `install_pause` command: asks slug's job to pause, if there is one.
void install_pause(Jobs& jobs, const std::string& slug);
// The `install_cancel` command: asks slug's job to cancel; without a job,
// deletes the slug's partial files and sends "cancelled" itself.
void install_cancel(Jobs& jobs, const InstallContext& ctx, const std::string& slug);

// One job from start to end: run_install, then removal from the table, then
// the closing event for outcomes that have not sent theirs.
void install_task(Jobs& jobs, const InstallContext& ctx, const std::string& slug, const nlohmann::ordered_json& meta,
                  const Jobs::Flag& flag, const BuildChoice& choice = {});

}  // namespace quilmor::install
