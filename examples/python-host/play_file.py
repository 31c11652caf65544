"""play_file.py FILE: plays every video and audio stream of any file PyAV opens; prints each picture's presentation time and MD5, each audio unit's time and size."""
import hashlib, sys, orva, orva.av

class Print(orva.Observer):
    def on_video(self, picture):  # on a media thread
        print("video", picture.presentation_time, hashlib.md5(picture.data).hexdigest(), flush=True)
    def on_audio(self, samples):
        print("audio", samples.time, len(samples.data), flush=True)

orva.av.play_file(sys.argv[1], Print(), formats=[orva.FORMAT_I420])
