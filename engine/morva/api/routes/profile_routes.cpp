/*
 * Binds five routes to handlers that share one profile store and the app's storage mutex. Listing,
 * reading and deleting hold the mutex for the whole handler, while creating and replacing take it
 * only around their store calls. A written body goes through the core parser before the store
 * saves it, and the answer is a short summary and not the full document.
 */
#include "morva/api/routes/profile_routes.hpp"

#include <memory>

#include "morva/api/http/app.hpp"
#include "morva/core/profile.hpp"
#include "morva/storage/profiles.hpp"

namespace morva::api {

namespace {

using Store = std::shared_ptr<const storage::ProfileStore>;

Json summary(std::string_view id, std::string_view name, std::size_t zones,
             std::string_view updated_at) {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["zones"] = zones;
  out["updated_at"] = updated_at;
  return out;
}

// Forwards to the other overload so that a saved profile and a list entry have the same shape,
// with the zones given as a number.
Json summary(const core::Profile& profile) {
  return summary(profile.id, profile.name, profile.zones.size(), profile.updated_at);
}

Response list_profiles(const storage::ProfileStore& store) {
  const storage::ProfileList listing = store.list();
  Json profiles = Json::array();
  for (const storage::ProfileSummary& s : listing.profiles) {
    profiles.push_back(summary(s.id, s.name, s.zones, s.updated_at));
  }
  Json body = Json::object();
  body["profiles"] = std::move(profiles);
  // Only the number of unreadable entries goes out, none of their details.
  body["invalid"] = listing.invalid.size();
  return Response::json(200, body);
}

Response get_profile(const storage::ProfileStore& store, std::string_view id) {
  const core::Profile profile = store.get(id);
  Json document = core::profile_to_dict(profile);
  // The serialiser stamps the current time; the answer shows the stored ones.
  document["created_at"] = profile.created_at;
  document["updated_at"] = profile.updated_at;
  return Response::json(200, document);
}

// The body is read without the storage lock: a slow client holds up nobody.
Response create_profile(const storage::ProfileStore& store, std::mutex& lock,
                        const Request& request) {
  Json body = json_body(request, core::ErrorCode::INVALID_PLAN);
  // A body that is not an object has no members to drop and goes to parse_profile as it came.
  if (body.is_object()) {
    // The store gives the id and both times.
    body.erase("id");
    body.erase("created_at");
    body.erase("updated_at");
  }
  std::lock_guard hold(lock);
  const core::Profile saved = store.save(core::parse_profile(body));
  return Response::json(201, summary(saved));
}

Response replace_profile(const storage::ProfileStore& store, std::mutex& lock,
                         const Request& request) {
  // The inner block frees the mutex before the body is read. It also has to be free by the second
  // lock below, since a std::mutex locked twice by one thread is undefined behaviour.
  const std::string_view id = request.param("profile_id");
  {
    // Before the body: an unknown profile is 404 whatever was sent.
    std::lock_guard hold(lock);
    if (!store.exists(id)) core::raise_error(core::ErrorCode::PROFILE_NOT_FOUND);
  }
  Json body = json_body(request, core::ErrorCode::INVALID_PLAN);
  // The id in the path replaces whatever id the body carries, so a request cannot write to a
  // profile other than the one it addresses.
  if (body.is_object()) body["id"] = id;
  std::lock_guard hold(lock);
  const core::Profile saved = store.save(core::parse_profile(body));
  return Response::json(200, summary(saved));
}

}  // namespace

void profile_routes(App& app, const storage::AppPaths& paths) {
  // Each handler captures this pointer by value, which keeps the store alive after the function
  // returns. The mutex is captured by reference and belongs to the app, so the handlers must not
  // run once the app is gone.
  Store store = std::make_shared<const storage::ProfileStore>(paths, app.logs());
  std::mutex& lock = app.storage_mutex();
  Router& router = app.router();
  router.add("GET", "/api/profiles", [store, &lock](Request&) {
    std::lock_guard hold(lock);
    return list_profiles(*store);
  });
  router.add("GET", "/api/profiles/{profile_id}", [store, &lock](Request& request) {
    std::lock_guard hold(lock);
    return get_profile(*store, request.param("profile_id"));
  });
  router.add("POST", "/api/profiles",
             [store, &lock](Request& request) { return create_profile(*store, lock, request); });
  router.add("PUT", "/api/profiles/{profile_id}",
             [store, &lock](Request& request) { return replace_profile(*store, lock, request); });
  router.add("DELETE", "/api/profiles/{profile_id}", [store, &lock](Request& request) {
    // The guard frees the mutex also when remove raises; the 204 is reached only if it returns.
    std::lock_guard hold(lock);
    store->remove(request.param("profile_id"));
    return Response::empty(204);
  });
}

}  // namespace morva::api
