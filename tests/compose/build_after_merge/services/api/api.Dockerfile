FROM alpine
COPY api.py /
