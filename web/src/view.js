// The records the program sends the page, as the types the page checks its reading of them
// against: the View published on every change (the "state" event and the snapshot), and the
// series call with its reply. Every member is always present; null stands for none.

/** @typedef {"usb" | "ble" | "sim"} Transport */

/**
 * @typedef {object} LinkView
 * @property {"disconnected" | "scanning" | "connecting" | "connected" | "reconnecting"} phase
 * @property {Transport | null} transport none without an open link
 */

/**
 * The reader of the live session, or the one rebuilt from a reviewed recording.
 * @typedef {object} ReaderView
 * @property {string} device_id
 * @property {string} name
 * @property {string | null} sensor_serial
 * @property {string} hw_label
 * @property {string | null} firmware_version
 * @property {"KORVI-4" | "KORVI-24" | "KORVI-96"} size
 * @property {number} cols
 * @property {number} rows
 * @property {number} channel_count
 * @property {boolean} is_ir
 * @property {boolean} has_led
 * @property {boolean} has_peltier
 * @property {boolean} shows_tags
 * @property {number} temp_min °C
 * @property {number} temp_max °C
 * @property {"medical" | "extended" | null} ir_mode
 * @property {boolean} on_this_link
 */

/**
 * @typedef {object} ChannelView
 * @property {number} id
 * @property {"physical" | "block_ref" | "ir_board"} kind
 * @property {string} name
 * @property {string} color "#rrggbb"
 * @property {"idle" | "calibrating" | "uncalibrated" | "active" | "unresponsive"} status
 * @property {number | null} temperature °C, the latest reading
 * @property {number | null} [latest_time] when the latest reading was taken, seconds from the recording start
 * @property {number | null} frequency
 * @property {string | null} tag
 * @property {number} led percent
 * @property {number} points readings held
 * @property {boolean} brightness_search
 * @property {number | null} lowest_led percent
 */

/** A time span [first, last] in seconds. @typedef {[number, number]} Extent */

/**
 * Where a plain Save of the live recording goes.
 * @typedef {{ type: "online" } | { type: "file", path: string } | { type: "ask" }} SaveTo
 */

/**
 * The live recording and where it is saved.
 * @typedef {object} LiveRecordingView
 * @property {boolean} paused
 * @property {boolean} has_data
 * @property {boolean} unsaved
 * @property {string | null} save_path
 * @property {SaveTo} save_to
 * @property {string} default_file
 * @property {Extent | null} extent none while no channel holds a reading
 * @property {number} data_rev
 * @property {number} [clear_count] tells the recording from the ones cleared before it
 */

/**
 * @typedef {object} TempControlView
 * @property {boolean} enabled
 * @property {number} target °C
 * @property {number | null} block_temperature
 */

/**
 * @typedef {object} AnnotationView
 * @property {number} id
 * @property {number} time seconds from the recording start
 * @property {string} text
 * @property {number | null} channel none: the whole reader
 */

/**
 * @typedef {object} NoticeView
 * @property {"calibration" | "range_warning" | "device_error" | "disconnected" | "asleep"} kind
 * @property {string} title
 * @property {string} summary
 * @property {string} detail
 * @property {string[]} entries
 */

/**
 * The engine's question to the user; the members beside `type` depend on it.
 * @typedef {{ type: "reader_switch", previous: string }
 *   | { type: "unsaved_close", file: string | null }
 *   | { type: "close_session", project: string | null, file: string | null }
 *   | { type: "disconnect", project: string | null }
 *   | { type: "end_unsaved" }
 *   | { type: "firmware_update", target: string, installed: string | null, available: string, notes: string | null }
 *   | { type: "app_update", current: string, available: string }
 *   | { type: "message", title: string, text: string }} PromptView
 */

/**
 * @typedef {object} FirmwareView
 * @property {string} label
 * @property {number} done
 * @property {number} total
 */

/**
 * @typedef {object} AccountView
 * @property {string} uid
 * @property {string | null} email
 * @property {string | null} name
 * @property {string | null} photo_url
 */

/** @typedef {"live" | "stopped" | "finished"} ProjectStatus */

/**
 * @typedef {object} CloudView
 * @property {AccountView | null} account none while signed out
 * @property {boolean} signing_in
 * @property {string | null} recording online name of the live recording
 * @property {string | null} recording_id its cloud id
 * @property {string | null} project
 * @property {ProjectStatus | null} status
 * @property {number} pending
 * @property {string | null} error
 * @property {string} suggested_name
 * @property {number} projects_rev
 * @property {boolean} projects_loading
 * @property {string | null} projects_error
 */

/**
 * A recording opened for review.
 * @typedef {object} ReviewView
 * @property {number} key changes when another recording is opened
 * @property {string} name
 * @property {string | null} file none for a recording in the account
 * @property {string | null} project
 * @property {string} description
 * @property {ReaderView} reader
 * @property {ChannelView[]} channels
 * @property {AnnotationView[]} annotations
 * @property {Extent} extent
 * @property {number} cursor
 * @property {string | null} start_local
 * @property {[string, string][]} params [key, value] rows in order
 * @property {string | null} read_only why edits cannot be written back
 * @property {boolean} unsaved
 */

/**
 * @typedef {object} ToolbarView
 * @property {boolean} recording
 * @property {boolean} can_start
 * @property {boolean} can_end
 * @property {boolean} home_link
 * @property {"ready" | "connecting" | "reconnecting" | "idle" | "searching"} reader
 */

/**
 * @typedef {object} DiscoveredReader
 * @property {string} name
 * @property {Transport} transport
 * @property {boolean} current the reader of the session
 */

/**
 * The whole state of the user interface, rebuilt by the engine for each publication.
 * @typedef {object} View
 * @property {LinkView} link
 * @property {ReaderView | null} reader
 * @property {string[]} candidates
 * @property {ChannelView[]} channels
 * @property {LiveRecordingView} recording
 * @property {TempControlView} temp_control
 * @property {number} led_percent
 * @property {boolean} board_temps
 * @property {AnnotationView[]} annotations
 * @property {string} status
 * @property {NoticeView[]} notices
 * @property {PromptView | null} prompt
 * @property {FirmwareView | null} firmware
 * @property {{ id: number, label: string }[]} brightness_searches
 * @property {CloudView} cloud
 * @property {ReviewView | null} review
 * @property {string | null} opening
 * @property {boolean} home
 * @property {boolean} searching
 * @property {DiscoveredReader[]} discovered
 * @property {ToolbarView} toolbar
 * @property {string | null} finishing
 * @property {boolean} share_usage
 */

/**
 * A project in the account, as the "projects" call lists them.
 * @typedef {object} ProjectSummary
 * @property {string} id
 * @property {string} name
 * @property {string | null} description
 * @property {"KORVI-4" | "KORVI-24" | "KORVI-96" | null} reader
 * @property {ProjectStatus} status
 * @property {number} started_at
 * @property {number} updated_at
 * @property {number | null} bytes
 * @property {boolean} quiet
 * @property {{ traces: string[], colors: string[] } | null} preview
 * @property {string} preview_note
 */

/**
 * What the "series" call asks for: the channels' readings in a time range (null: all of it),
 * thinned to about `points` per channel and averaged over `average_seconds`.
 * @typedef {object} SeriesQuery
 * @property {number[]} channels
 * @property {[number, number] | null} range
 * @property {number} points
 * @property {number} average_seconds
 * @property {boolean} review from the reviewed recording instead of the live one
 * @property {[number, number][]} [held] by place in `channels`: how many of the channel's first
 *   samples the page holds, and when the last of them was taken
 */

/**
 * One channel's readings in a series reply: times in seconds and their values.
 * @typedef {object} SeriesPoints
 * @property {Float64Array} x
 * @property {Float64Array} y
 */

/** The series reply decoded, by channel id. @typedef {Map<number, SeriesPoints>} SeriesReply */

/**
 * A command for the engine; the members beside `type` depend on it.
 * @typedef {{ type: string, [member: string]: unknown }} Command
 */

export {};
