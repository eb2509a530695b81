#include "install/jobs.hpp"

#include <exception>
#include <system_error>

#include "install/downloads.hpp"
#include "install/paths.hpp"
#include "install/progress.hpp"
#include "install/run_install.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;

Jobs::Flag Jobs::begin(const std::string& slug) {
    std::lock_guard lock(m_lock);
    auto it = m_jobs.find(slug);
    if (it != m_jobs.end() && control_of(*it->second) == Control::Run) return nullptr;
    auto flag = std::make_shared<ControlFlag>(static_cast<uint8_t>(Control::Run));
    m_jobs[slug] = flag;
    return flag;
}

bool Jobs::request(const std::string& slug, Control control) {
    std::lock_guard lock(m_lock);
    auto it = m_jobs.find(slug);
    if (it == m_jobs.end()) return false;
    it->second->store(static_cast<uint8_t>(control));
    return true;
}

void Jobs::end(const std::string& slug, const Flag& flag) {
    std::lock_guard lock(m_lock);
    auto it = m_jobs.find(slug);
    if (it != m_jobs.end() && it->second == flag) m_jobs.erase(it);
}

std::optional<Control> Jobs::state(const std::string& slug) const {
    std::lock_guard lock(m_lock);
    auto it = m_jobs.find(slug);
    if (it == m_jobs.end()) return std::nullopt;
    return control_of(*it->second);
}

Jobs::Lane::Lane(Jobs& jobs, std::string slug) : m_jobs(jobs), m_slug(std::move(slug)) {
    std::unique_lock lock(m_jobs.m_lock);
    m_jobs.m_lane_free.wait(lock, [&] { return !m_jobs.m_busy.contains(m_slug); });
    m_jobs.m_busy.insert(m_slug);
}

Jobs::Lane::~Lane() {
    {
        std::lock_guard lock(m_jobs.m_lock);
        m_jobs.m_busy.erase(m_slug);
    }
    m_jobs.m_lane_free.notify_all();
}

void install(Jobs& jobs, const InstallContext& ctx, const std::string& slug, const nlohmann::ordered_json& meta,
             const BuildChoice& choice) {
    Jobs::Flag flag = jobs.begin(slug);
    if (!flag) return;
    emit_progress(ctx.events, slug, phase::queued, 0, 0, 0);
    ctx.executor.spawn([&jobs, ctx, slug, meta, flag, choice] { install_task(jobs, ctx, slug, meta, flag, choice); });
}

void install_pause(Jobs& jobs, const std::string& slug) { jobs.request(slug, Control::Pause); }

namespace {

// Deletes every partial file the slug owns in the current library folder;
// errors are of no interest, what cannot be deleted stays listed as paused.
void remove_partials(const InstallContext& ctx, const std::string& slug) {
    std::error_code ec;
    fs::directory_iterator it(downloads_dir(ctx.store.library_dir()), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (part_slug(it->path().filename().string()) != slug) continue;
        std::error_code rm;
        fs::remove(it->path(), rm);
    }
    forget_look(ctx.store.library_dir(), slug);
}

}  // namespace

void install_cancel(Jobs& jobs, const InstallContext& ctx, const std::string& slug) {
    if (jobs.request(slug, Control::Cancel)) return;
    // No job: the download is paused, failed or never began. Its partial
    // files are all that is left of it.
    remove_partials(ctx, slug);
    emit_progress(ctx.events, slug, phase::cancelled, 0, 0, 0);
}

void install_task(Jobs& jobs, const InstallContext& ctx, const std::string& slug, const nlohmann::ordered_json& meta,
                  const Jobs::Flag& flag, const BuildChoice& choice) {
    Status outcome = ok_status();
    {
        Jobs::Lane lane(jobs, slug);
        // Kept before the first byte: a download paused or failed in this run
        // is listed as its game in the next one.
        if (is_valid_slug(slug)) record_look(ctx.store.library_dir(), slug, meta);
        try {
            outcome = run_install(ctx, slug, meta, *flag, choice);
        } catch (const std::exception& e) {
            outcome = fail(std::string("Unexpected error: ") + e.what());
        } catch (...) {
            outcome = fail("Unexpected error");
        }
        jobs.end(slug, flag);
        // A cancel that arrived after the job stopped looking at its flag,
        // but while its entry still stood, found no one to act on it. The
        // user asked for the leftovers to go, so they go, still inside the
        // lane so that a job started meanwhile cannot be writing them.
        if (!outcome.ok() && outcome.kind() != ErrorKind::Cancelled && control_of(*flag) == Control::Cancel) {
            remove_partials(ctx, slug);
            outcome = cancelled();
        }
        // Installed: the game's record has its look now. Still inside the
        // lane, so that the look of a job started meanwhile stays.
        if (outcome.ok()) forget_look(ctx.store.library_dir(), slug);
    }
    if (outcome.ok() || outcome.kind() == ErrorKind::Paused) return;
    if (outcome.kind() == ErrorKind::Cancelled) {
        emit_progress(ctx.events, slug, phase::cancelled, 0, 0, 0);
        return;
    }
    emit_progress(ctx.events, slug, phase::error, 0, 0, 0, outcome.error());
}

}  // namespace quilmor::install
