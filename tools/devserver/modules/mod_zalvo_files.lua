-- The server's file store under /plugins/rodiruvid/files/<id>, guarded by the
-- download token ("?token=" from applyDownloadToken):
--   GET: the file; "Range: bytes=N-" (or N-M) answers 206 with Content-Range, a start
--        beyond the end 416; an empty file answers 200.
--   PUT or POST: the body is the file from the byte that "Range: bytes=N-" names
--        (0 without one); N must be 0 or the bytes already held (else 416). The
--        answer is {id, downloadURL, size, type}. "action=getUploadedBytes" in the
--        query answers {uploadedBytes} instead.
-- Bodies above the HTTP size limit are streamed to the file. Tests can make a
-- transfer stop at a byte: "cut" closes the connection there, "stall" sends nothing
-- more (download) or keeps nothing more and never answers (upload), and
-- "ignore-range" answers a range request with the whole file; "pace" sends a download
-- at `rate` bytes a second, as a busy server or a slow line does.
--
-- Prosody gathers a request body below its size limit in a buffer whose cost grows
-- with the square of the body (a 10 MB upload took seconds). So every body above
-- 64 KiB is received through a sink: the store's own uploads into their file, every
-- other path into a list of pieces that becomes request.body before its handler runs.
module:depends("http");
local json = require "util.json";
local http_server = require "net.http.server";

local orglib = module:require("zalvo_org");
local fileslib = module:require("zalvo_files");
local vfslib = module:require("zalvo_vfs");
local now_ms = module:require("zalvo_common").now_ms;

local function query_value(request, name)
	local query = request.url and request.url.query;
	return query and query:match("[?&]?" .. name .. "=([^&]*)") or nil;
end

local function token_ok(request)
	local token = query_value(request, "token");
	return token ~= nil and orglib.token_valid(token);
end

local function log_request(request, id, status, extra)
	local entry = {
		method = request.method, id = id, status = status, range = request.headers.range,
		query = request.url and request.url.query or "", token = query_value(request, "token") ~= nil,
		time_ms = now_ms(),
	};
	for k, v in pairs(extra or {}) do entry[k] = v; end
	fileslib.log(entry);
end

local function json_answer(response, status, value)
	response.status_code = status;
	response.headers.content_type = "application/json";
	return json.encode(value);
end

-- "bytes=N-" or "bytes=N-M": first and last (nil when open).
local function parse_range(text)
	if not text then return nil; end
	local first, last = text:match("^%s*bytes%s*=%s*(%d+)%s*%-%s*(%d*)%s*$");
	if not first then return nil; end
	return tonumber(first), (last ~= "" and tonumber(last) or nil);
end

-- Reads the file from `first` up to `stop` (exclusive); at `limit` a cut closes the
-- connection after what was written has gone out, a stall sends nothing more.
local function range_reader(f, first, stop, rule, conn)
	local reader = { pos = first, stalled = false };
	local limit = stop;
	if rule and (rule.mode == "cut" or rule.mode == "stall") and rule.at then
		limit = math.min(stop, math.max(first, rule.at));
	end
	reader.limit = limit;
	local rate = rule and rule.mode == "pace" and rule.rate or nil;
	if rate then
		reader.started = now_ms();
		reader.paced = 0;
	end
	-- Seconds until the pace allows another byte (0: now).
	function reader:wait()
		if not rate then return 0; end
		local due = (self.paced + 1) * 1000 / rate - (now_ms() - self.started);
		return due > 0 and math.max(due / 1000, 0.01) or 0;
	end
	function reader:read(n)
		if rate then
			local allowed = math.floor((now_ms() - self.started) * rate / 1000) - self.paced;
			n = math.max(1, math.min(n, allowed));
		end
		if self.pos >= limit then
			if limit < stop then
				if rule.mode == "cut" then
					conn:close();
					return nil;
				end
				self.stalled = true;
				return "";
			end
			return nil;
		end
		local data = f:read(math.min(n, limit - self.pos));
		if not data then return nil; end
		self.pos = self.pos + #data;
		if rate then self.paced = self.paced + #data; end
		return data;
	end
	function reader:close() f:close(); end
	return reader;
end

local function download(event, path)
	local request, response = event.request, event.response;
	local id = path;
	if not fileslib.valid_id(id) then log_request(request, id, 400); return 400; end
	if not token_ok(request) then log_request(request, id, 401); return 401; end
	local size = fileslib.size_of(id);
	if not size then log_request(request, id, 404); return 404; end
	local rule = fileslib.take_rule(id, "GET");
	local first, last = parse_range(request.headers.range);
	local ranged = first ~= nil and not (rule and rule.mode == "ignore-range");
	if ranged and size == 0 and first == 0 then ranged = false; end
	if not ranged then first, last = 0, nil; end
	if ranged and first >= size then
		response.headers.content_range = ("bytes */%d"):format(size);
		log_request(request, id, 416);
		return 416;
	end
	local stop = size;
	if ranged and last and last + 1 < size then stop = last + 1; end
	local f = io.open(fileslib.path_of(id), "rb");
	if not f then log_request(request, id, 500); return 500; end
	f:seek("set", first);
	local status = ranged and 206 or 200;
	response.status_code = status;
	response.headers.content_type = "application/octet-stream";
	response.headers.accept_ranges = "bytes";
	response.headers.content_length = ("%d"):format(stop - first);
	if ranged then
		response.headers.content_range = ("bytes %d-%d/%d"):format(first, stop - 1, size);
	end
	log_request(request, id, status, { first = first, length = stop - first, rule = rule and rule.mode });
	local reader = range_reader(f, first, stop, rule, request.conn);
	local result = response:send_file(reader);
	local send_more = response._send_more;
	if send_more then
		local prior_destroy = response.on_destroy;
		response.on_destroy = function(self)
			reader.gone = true;
			if prior_destroy then return prior_destroy(self); end
		end
		response._send_more = function()
			if reader.stalled or reader.gone or reader.timer then return; end
			-- A paced body goes on when its time comes (a timer), not when the line drains.
			local wait = reader:wait();
			if wait > 0 then
				reader.timer = module:add_timer(wait, function()
					reader.timer = nil;
					response._send_more();
				end);
				return;
			end
			return send_more();
		end
	end
	return result;
end

local function upload_answer(request, response, id, size)
	return json_answer(response, 200, {
		id = id, size = size, type = query_value(request, "type") or "temp",
		downloadURL = vfslib.download_url(id),
	});
end

-- Writes the body from `first` on; at a cut the file keeps the bytes before it and
-- the connection closes without an answer.
local function open_sink(id, first, rule, conn)
	local f, err = io.open(fileslib.path_of(id), first == 0 and "wb" or "ab");
	if not f then return nil, err; end
	local sink = { pos = first, cut = false, stalled = false };
	local limit = (rule and rule.mode == "cut" and rule.at) or math.huge;
	local stall = (rule and rule.mode == "stall" and rule.at) or math.huge;
	function sink:write(data)
		if self.pos + #data > stall then
			-- The bytes up to the stall are kept; the rest is dropped and no answer comes.
			local keep = math.max(0, stall - self.pos);
			if keep > 0 then f:write(data:sub(1, keep)); self.pos = self.pos + keep; end
			f:flush();
			self.stalled = true;
			return true;
		end
		if self.pos + #data > limit then
			local keep = math.max(0, limit - self.pos);
			f:write(data:sub(1, keep));
			self.pos = self.pos + keep;
			f:close();
			self.cut = true;
			conn:close();
			return false;
		end
		if not f:write(data) then return false; end
		self.pos = self.pos + #data;
		return true;
	end
	function sink:close() return f:close(); end
	return sink;
end

local function upload(event, path)
	local request, response = event.request, event.response;
	local id = path;
	local state = request.zalvo_upload;
	if not state then
		if not fileslib.valid_id(id) then log_request(request, id, 400); return 400; end
		if not token_ok(request) then log_request(request, id, 401); return 401; end
		local held = fileslib.size_of(id) or 0;
		if (query_value(request, "action") or "") == "getUploadedBytes" then
			log_request(request, id, 200, { action = "getUploadedBytes" });
			return json_answer(response, 200, { uploadedBytes = held });
		end
		local first = 0;
		if request.headers.range then
			first = parse_range(request.headers.range);
			if not first then log_request(request, id, 400); return 400; end
		end
		if first ~= 0 and first ~= held then
			log_request(request, id, 416, { first = first });
			response.headers.content_range = ("bytes */%d"):format(held);
			return json_answer(response, 416, { uploadedBytes = held });
		end
		local rule = fileslib.take_rule(id, request.method);
		local sink, err = open_sink(id, first, rule, request.conn);
		if not sink then
			module:log("error", "cannot store %s: %s", id, tostring(err));
			log_request(request, id, 500);
			return 500;
		end
		state = { sink = sink, first = first, rule = rule };
		request.zalvo_upload = state;
		if request.body == false then
			-- The rest arrives later, streamed into the file.
			request.body_sink = sink;
			if request.headers.expect == "100-continue" then
				request.conn:write("HTTP/1.1 100 Continue\r\n\r\n");
			end
			return true;
		end
	end
	local sink = state.sink;
	if request.body and request.body ~= "" then
		if not sink:write(request.body) then
			log_request(request, id, 0, { first = state.first, cut = sink.cut });
			return true;
		end
	end
	if sink.cut then return true; end
	if sink.stalled then
		sink:close();
		log_request(request, id, 0, { first = state.first, stalled = sink.pos });
		return true;
	end
	sink:close();
	local size = fileslib.size_of(id) or 0;
	log_request(request, id, 200, { first = state.first, size = size });
	-- A file of the file service is offered once it is whole.
	vfslib.upload_done(function(stanza) module:send(stanza); end, id, size);
	return upload_answer(request, response, id, size);
end

module:provides("http", {
	name = "zalvo_files",
	default_path = "/plugins/rodiruvid/files",
	streaming_uploads = true,
	route = { ["GET /*"] = download, ["PUT /*"] = upload, ["POST /*"] = upload },
});

http_server.set_option("body_size_limit", 64 * 1024);

module:wrap_object_event(http_server._events, false, function(handlers, event_name, event_data)
	local request = type(event_data) == "table" and event_data.request;
	if request and event_name:match("^%u+ ") and request.path
		and request.path:sub(1, #fileslib.base) ~= fileslib.base then
		if request.partial == true and request.body == false and not request.body_sink then
			local pieces = {};
			request.zalvo_pieces = pieces;
			request.body_sink = { write = function(_, data) pieces[#pieces + 1] = data; return true; end };
			return true;
		elseif request.partial == nil and request.zalvo_pieces then
			request.body = table.concat(request.zalvo_pieces);
			request.zalvo_pieces = nil;
			request.body_sink = nil;
		end
	end
	return handlers(event_name, event_data);
end);
