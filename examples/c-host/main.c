/* orva-c-host FILE [EXPECTED [PLUGIN_DIR [CODEC [WIDTH HEIGHT]]]]: plays a raw
 * H.264 stream (Annex B, as `ffmpeg ... -f h264` writes it) through a live
 * media client, over the C interface, and prints how many pictures came out.
 * The picture size comes from the stream: the plug-in reads it from the first
 * key frame's parameter sets (orva_client_read_video_info). Exits 1 unless
 * EXPECTED pictures did (default, or -1: one per access unit). CODEC, a codec
 * id as text, labels the units with another codec than H.264 (to try a
 * plug-in of one's own); WIDTH HEIGHT give the size where that plug-in does
 * not read parameter sets. */

#define _POSIX_C_SOURCE 199309L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Platform/MediaClientC/orva_client.h"

#if defined(_WIN32)
#include <windows.h>
static long load(volatile long* p) { return InterlockedCompareExchange(p, 0, 0); }
static void add_one(volatile long* p) { InterlockedIncrement(p); }
#else
static long load(volatile long* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
static void add_one(volatile long* p) { __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
#endif

/* The allocator: plain heap blocks (malloc and free are thread-safe). */
static orva_unit* unit_alloc(void* context, uint64_t size) {
  (void)context;
  return (orva_unit*)malloc((size_t)size);
}
static void unit_free(void* context, orva_unit* unit) {
  (void)context;
  free(unit);
}

/* The observer: counts decoded I420 pictures. Called on a media thread. */
struct counter {
  volatile long pictures;
};
static int on_video(void* context, orva_client* client, orva_unit* unit) {
  (void)client;
  if (orva_unit_get(unit, ORVA_FIELD_ENCODED) == 0 &&
      orva_unit_get(unit, ORVA_FIELD_RAW_FORMAT) == ORVA_FORMAT_I420)
    add_one(&((struct counter*)context)->pictures);
  return 0; /* the client gives the picture back through unit_free */
}

/* The NAL unit type of the NAL starting at p (just after its start code). */
static int nal_type(const unsigned char* p) { return p[0] & 0x1F; }

/* Offset of the next start code (00 00 01) at or after `from`, or `size`. */
static size_t next_start(const unsigned char* data, size_t size, size_t from) {
  size_t i;
  for (i = from; i + 3 <= size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return size;
}

/* The end of the access unit that starts at `from`: the start of the first
 * NAL after a picture's slices that begins a new one (a slice whose first
 * macroblock is 0, or an AUD, SPS, PPS or SEI). Sets *key when the unit holds
 * an IDR slice. */
static size_t access_unit_end(const unsigned char* data, size_t size, size_t from, int* key) {
  size_t at = next_start(data, size, from);
  int seen_slice = 0;
  *key = 0;
  while (at < size) {
    size_t nal = at + 3;
    int type;
    if (nal >= size) break;
    type = nal_type(data + nal);
    if (type == 1 || type == 5) {
      /* first_mb_in_slice is ue(v): 0 when the first bit after the NAL
       * header is 1. */
      int first_mb_zero = nal + 1 < size && (data[nal + 1] & 0x80);
      if (seen_slice && first_mb_zero) break;
      seen_slice = 1;
      if (type == 5) *key = 1;
    } else if (seen_slice && (type == 6 || type == 7 || type == 8 || type == 9)) {
      break;
    }
    at = next_start(data, size, nal);
  }
  /* A start code may have a fourth leading zero that belongs to it. */
  if (at < size && at > from && data[at - 1] == 0) --at;
  return at;
}

int main(int argc, char** argv) {
  FILE* file;
  unsigned char* data;
  long length;
  size_t size, at;
  orva_client* client = NULL;
  orva_allocator allocator = {NULL, unit_alloc, unit_free};
  struct counter counter = {0};
  orva_observer observer = {&counter, on_video, NULL, NULL, NULL};
  orva_stream_id id;
  orva_guid h264;
  orva_streaming_control wanted;
  uint32_t formats[1] = {ORVA_FORMAT_I420};
  int width, height, result;
  long pushed = 0, refused = 0, expected = -1;
  int64_t time = 0;

  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [EXPECTED [PLUGIN_DIR [CODEC [WIDTH HEIGHT]]]]\n", argv[0]);
    return 2;
  }
  width = argc > 5 ? atoi(argv[5]) : 0;
  height = argc > 6 ? atoi(argv[6]) : 0;
  if (argc > 2) expected = atol(argv[2]);
  file = fopen(argv[1], "rb");
  if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) <= 0) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  size = (size_t)length;
  data = (unsigned char*)malloc(size);
  rewind(file);
  if (fread(data, 1, size, file) != size) return 2;
  fclose(file);

  if (orva_client_create(&client, 0) != ORVA_RESULT_OK) return 1; /* 0: unpaced */
  orva_client_set_allocator(client, &allocator);
  orva_client_set_observer(client, &observer);
  orva_client_set_plugin_dir(client, argc > 3 ? argv[3] : ORVA_PLUGIN_DIR);
  orva_client_set_codec_formats(client, formats, 1);
  orva_client_set_thread_count(client, 1);
  orva_client_open(client);
  result = orva_client_start(client);
  if (result != ORVA_RESULT_OK) {
    fprintf(stderr, "start: %d %s\n", result, orva_result_string(result));
    return 1;
  }
  memset(&id, 0, sizeof id);
  orva_guid_from_string("0A11CE00-0001-0002-0102-030405060708", &id.guid);
  if (orva_guid_from_string(argc > 4 ? argv[4] : ORVA_CODEC_H264, &h264) != ORVA_RESULT_OK) {
    fprintf(stderr, "not a codec id: %s\n", argv[4]);
    return 2;
  }
  memset(&wanted, 0, sizeof wanted);
  wanted.video_streams = &id;
  wanted.video_count = 1;
  orva_client_apply_streaming_control(client, &wanted);

  at = next_start(data, size, 0);
  while (at < size) {
    int key;
    size_t end = access_unit_end(data, size, at, &key);
    uint32_t bytes = (uint32_t)(end - at);
    orva_unit* unit = unit_alloc(NULL, ORVA_UNIT_HEADER_SIZE + (uint64_t)bytes);
    orva_unit_init(unit, 1, bytes); /* video, forward, encoded */
    orva_unit_set(unit, ORVA_FIELD_FRAME_TYPE, key ? 2 : 1);
    orva_unit_set_codec_id(unit, &h264);
    memcpy(orva_unit_payload(unit), data + at, bytes);
    if (key && width == 0) {
      /* The size to put in every unit's header: the first key frame's
       * parameter sets give it. */
      orva_video_info info;
      if (orva_client_read_video_info(client, unit, &info) == ORVA_RESULT_OK) {
        width = info.width;
        height = info.height;
        printf("picture size %dx%d\n", width, height);
      }
    }
    orva_unit_set(unit, ORVA_FIELD_WIDTH, width);
    orva_unit_set(unit, ORVA_FIELD_HEIGHT, height);
    orva_unit_set(unit, ORVA_FIELD_FRAME_TYPE, key ? 2 : 1);
    orva_unit_set(unit, ORVA_FIELD_TIME, time += 40);
    orva_unit_set_codec_id(unit, &h264);
    orva_unit_set_stream_id(unit, &id);
    memcpy(orva_unit_payload(unit), data + at, bytes);
    at = end;

    /* A file is read faster than it decodes: when the stream's buffer is
     * full the push waits (up to 5 s) for the decoder to make room, instead
     * of having the stream flushed. */
    result = orva_client_push_wait(client, unit, 5000);
    if (result == ORVA_RESULT_OK) {
      ++pushed; /* the client owns the unit now */
    } else {
      fprintf(stderr, "push refused: %d %s\n", result, orva_result_string(result));
      unit_free(NULL, unit); /* refused: still ours */
      ++refused;
    }
  }
  if (expected < 0) expected = pushed;
  /* The end of the file: once every unit is decoded the decoder gives up the
   * pictures it still holds (B-frames), and the call returns. */
  result = orva_client_end_stream(client, &id, 20000);
  if (result != ORVA_RESULT_OK)
    fprintf(stderr, "end of stream: %d %s\n", result, orva_result_string(result));

  orva_client_destroy(client);
  free(data);
  printf("pushed %ld access units (%ld refused), decoded %ld pictures\n", pushed, refused,
         load(&counter.pictures));
  return load(&counter.pictures) == expected ? 0 : 1;
}
