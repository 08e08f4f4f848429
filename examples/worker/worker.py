import time

while True:
    print("worker: waiting for jobs", flush=True)
    time.sleep(30)
