// Arbitrary bytes as the cloud's answer to a URL query that asked for three URLs (the base URL
// and two embedded ones), read by the URL rating's completion: nothing is read outside the
// packet, and the rating's task is handed back exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/url/sq_url_parse.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

void DiscardRecord(std::uint32_t, std::uint32_t, const char*) {}

// Built once as a static in the entry point, so SDK start-up and the handle last the whole run,
// and every input reuses the parked queue.
struct UrlAnswerRater {
  UrlAnswerRater() {
    SQ_Init();
    SQ_HandleCreate(&handle, "serial", "client", "product", "1.0");
    SQ_LogFunctionSet(handle, DiscardRecord);
    handle->network.lookups = sqsdk::kSwitchOn;
    sq_taskqueue_create(&parked);  // never started: the pushes stay in it to be counted
  }
  sq_handle* handle = nullptr;
  sq_taskqueue* parked = nullptr;
};

sq_url* ParsedUrl(sq_handle* handle, const char* text) {
  sq_url* url = nullptr;
  Check(SQ_UrlCreate(handle, &url) == SQ_OK);
  Check(sq_url_parse(handle, text, nullptr, url, 1, 0) == SQ_OK);
  return url;
}

// Counts the tasks pushed into the parked queue, then empties it by nulling head and tail, so the
// next input counts from zero.
int CountParked(sq_taskqueue* queue) {
  int count = 0;
  for (sq_task* task = queue->head; task != nullptr; task = task->next) ++count;
  queue->head = nullptr;
  queue->tail = nullptr;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte holds flags and at least one byte is left as the answer; the 65536 limit keeps
  // size - 1 within int32 at the packet call.
  if (size < 2 || size > (1 << 16)) return 0;
  static UrlAnswerRater rater;
  sq_handle* handle = rater.handle;
  auto session = std::make_unique<sq_url_session>();
  session->sessionMagic = sqsdk::kSessionMagic;
  session->magic = sqsdk::kUrlSessionMagic;
  session->handle = handle;
  // Bit 0 set keeps the response fields and bit 1 clear skips the cache, so a first byte of 1 sets
  // both flags and a first byte of 2 sets neither.
  session->flags = ((data[0] & 1) != 0 ? SQ_RATE_KEEP_RESPONSE_FIELDS : 0u) | ((data[0] & 2) != 0 ? 0u : SQ_RATE_SKIP_CACHE);
  Check(Drel_ListCreate(&session->matched) == 1 && Drel_ListCreate(&session->unrated) == 1);
  sq_url* base = ParsedUrl(handle, "http://site.test/?a=a.test&b=b.test");
  Check(_url_session_add(session.get(), base, nullptr, nullptr, SQ_FOUNDBY_NONE, 1) == 0);
  SQ_UrlDestroy(handle, &base);
  Check(_url_session_add(session.get(), ParsedUrl(handle, "http://a.test/"), nullptr, nullptr, SQ_FOUNDBY_NONE, 0) == 0);
  Check(_url_session_add(session.get(), ParsedUrl(handle, "http://b.test/"), nullptr, nullptr, SQ_FOUNDBY_NONE, 0) == 0);
  // The three asked URLs in query order: the base, then the first two unrated entries.
  session->asked = {session->base, _url_list_first(session->unrated),
                    _url_list_next(session->unrated, _url_list_first(session->unrated))};
  Check(sq_task_init(session.get(), handle->ratings.url, nullptr, nullptr) == 1);
  Check(sqsdk::AddSession(handle, session.get()));
  // One answer is pending, and the completion must bring this count to 0.
  session->outstanding.store(1);

  RPL_Packet* answer = nullptr;
  Check(RPL_PacketInit(&answer) == 1);
  Check(RPL_PacketSetData(answer, data + 1, static_cast<std::int32_t>(size - 1)) == 1);
  sq_taskqueue* running = handle->ratings.queue;
  // Swapped in only for the call, so the completion's task push lands in the never-started queue,
  // where it can be counted.
  handle->ratings.queue = rater.parked;
  _sq_callback(handle, 0, 1, session.get(), SQ_OK, nullptr, answer);
  handle->ratings.queue = running;
  Check(CountParked(rater.parked) == 1);
  Check(session->outstanding.load() == 0);

  sqsdk::TakeOwnSession(handle, session.get());
  sq_task_cleanup(session.get());
  return 0;
}
