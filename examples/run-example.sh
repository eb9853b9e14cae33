#!/usr/bin/env bash
echo "(no example yet)"; "$PIXDIM"
