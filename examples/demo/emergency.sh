#!/bin/sh
# The demo's emergency stop: a real one would page someone or free resources.
echo "аварийная остановка: освобождаю ресурсы"
echo "аварийная остановка: оповещение отправлено" >&2
