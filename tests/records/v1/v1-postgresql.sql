

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

SET default_tablespace = '';

SET default_table_access_method = heap;

CREATE TABLE public.vk47_records (
    id bigint NOT NULL,
    recorded_ms bigint NOT NULL,
    recorded_at text NOT NULL,
    port text NOT NULL,
    serial text NOT NULL,
    product text NOT NULL,
    old_resolution text NOT NULL,
    old_edge_separation text NOT NULL,
    old_direction text NOT NULL,
    new_resolution text NOT NULL,
    new_edge_separation text NOT NULL,
    new_direction text NOT NULL,
    result text NOT NULL,
    station text NOT NULL,
    tool text NOT NULL,
    tool_version text NOT NULL,
    signature text NOT NULL,
    operation text NOT NULL,
    outcome text NOT NULL,
    exit_code integer NOT NULL,
    message text NOT NULL,
    old_tag_product text,
    old_tag_version text,
    old_tag_serial text,
    old_tag_manufactured text,
    new_tag_product text,
    new_tag_version text,
    new_tag_serial text,
    new_tag_manufactured text,
    backup text NOT NULL
);

CREATE SEQUENCE public.vk47_records_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER SEQUENCE public.vk47_records_id_seq OWNED BY public.vk47_records.id;

CREATE TABLE public.vk47_schema (
    version integer NOT NULL
);

ALTER TABLE ONLY public.vk47_records ALTER COLUMN id SET DEFAULT nextval('public.vk47_records_id_seq'::regclass);

INSERT INTO public.vk47_records VALUES (1, 1797564503000, '2026-12-18T03:28:23+00:00', '/tmp/vk47-v1.9aU28g/port', 'A00042', 'VK47', '10B (1024)', '1 µs (1 MHz)', 'Positive (default)', '09B (512)', '1 µs (1 MHz)', 'Positive (default)', 'done', 'line3-a', 'vk47ctl', '1.2.0', '4858363243395750', 'prog', 'done', 0, '', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '/tmp/vk47-v1.9aU28g/backups/A00042-4858363243395750-20261218T032823.bin');
INSERT INTO public.vk47_records VALUES (2, 1797564504000, '2026-12-18T03:28:24+00:00', '/tmp/vk47-v1.9aU28g/port', 'A00042', 'VK47', '09B (512)', '1 µs (1 MHz)', 'Positive (default)', '09B (512)', '1 µs (1 MHz)', 'Positive (default)', 'done', 'line3-a', 'vk47ctl', '1.2.0', '4858363243395750', 'tag', 'done', 0, '', 'VK47', '1.0', 'A00042', '2025-03-10', 'VK47', '1.1', 'B00001', '2026-11-30', '');
INSERT INTO public.vk47_records VALUES (3, 1797564505000, '2026-12-18T03:28:25+00:00', '/tmp/vk47-v1.9aU28g/port', 'B00001', 'VK48', '09B (512)', '1 µs (1 MHz)', 'Positive (default)', '10B (1024)', '1 µs (1 MHz)', 'Positive (default)', 'refused', 'line3-a', 'vk47ctl', '1.2.0', '4858363243395750', 'prog', 'refused', 8, 'not a VK47 encoder: its product code reads ''VK48''; nothing written (--force programs it all the same)', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '');
INSERT INTO public.vk47_records VALUES (4, 1797564506000, '2026-12-18T03:28:26+00:00', '/tmp/vk47-v1.9aU28g/port', 'B00001', 'VK47', '09B (512)', '1 µs (1 MHz)', 'Positive (default)', '11B (2048)', '1 µs (1 MHz)', 'Positive (default)', 'verify failed', 'line3-b', 'vk47ctl', '1.2.0', '4858363243395750', 'prog', 'verification failed', 6, 'EEPROM verification error: address 0 written 0xA5, read 0xA7', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '');
INSERT INTO public.vk47_records VALUES (5, 1797564507000, '2026-12-17T22:28:27-05:00', '/tmp/vk47-v1.9aU28g/port', 'B00001', 'VK47', '09B (512)', '1 µs (1 MHz)', 'Positive (default)', '09B (512)', '1 µs (1 MHz)', 'Negative', 'write refused', 'line3-b', 'vk47ctl', '1.2.0', '4858363243395750', 'prog', 'nothing written', 4, 'Writing to EEPROM was unsuccesfull; nothing written', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '');
INSERT INTO public.vk47_records VALUES (6, 1797564508000, '2026-12-17T22:28:28-05:00', '/tmp/vk47-v1.9aU28g/port', 'B00001', 'VK47', '09B (512)', '1 µs (1 MHz)', 'Positive (default)', '09B (512)', '1 µs (1 MHz)', 'Positive (default)', 'done', 'line3-b', 'vk47ctl', '1.2.0', '4858363243395750', 'tag', 'done', 0, '', 'VK47', '1.1', 'B00001', '2026-11-30', 'VK47', '1.0', 'Ä-0005', '2026-12-17', '');
INSERT INTO public.vk47_records VALUES (7, 1797564509000, '2026-12-18T03:28:29+00:00', '/tmp/vk47-v1.9aU28g/port', 'Ä-0005', 'VK47', '09B (512)', '1 µs (1 MHz)', 'Positive (default)', '10B (1024)', '1 µs (1 MHz)', 'Positive (default)', 'done', 'line3-a', 'vk47ctl', '1.2.0', '4858363243395750', 'restore', 'done', 0, '', 'VK47', '1.0', 'Ä-0005', '2026-12-17', 'VK47', '1.0', 'A00042', '2025-03-10', '');
INSERT INTO public.vk47_records VALUES (8, 1797564510000, '2026-12-18T03:28:30+00:00', '/tmp/vk47-v1.9aU28g/port', '', '\x00\x00\x00\x00', 'code 0x1F (no item)', 'field 0x7FFF (no item)', 'Negative', 'code 0x1F (no item)', 'field 0x7FFF (no item)', 'Negative', 'done', 'line3-a', 'vk47ctl', '1.2.0', 'FFFFFFFFFFFFFFFF', 'tag', 'done', 0, '', NULL, '0.0', NULL, '1899-12-30', 'VK47', '1.0', 'C00001', '2026-12-01', '');

INSERT INTO public.vk47_schema VALUES (1);

SELECT pg_catalog.setval('public.vk47_records_id_seq', 8, true);

ALTER TABLE ONLY public.vk47_records
    ADD CONSTRAINT vk47_records_pkey PRIMARY KEY (id);

CREATE INDEX vk47_records_new_tag_serial ON public.vk47_records USING btree (new_tag_serial) WHERE (new_tag_serial IS NOT NULL);

CREATE INDEX vk47_records_old_tag_serial ON public.vk47_records USING btree (old_tag_serial) WHERE (old_tag_serial IS NOT NULL);

CREATE INDEX vk47_records_serial ON public.vk47_records USING btree (serial);

CREATE INDEX vk47_records_signature ON public.vk47_records USING btree (signature);

CREATE INDEX vk47_records_time ON public.vk47_records USING btree (recorded_ms);


