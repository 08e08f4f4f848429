FROM alpine AS dev
COPY run.sh /
